#include "GuiRenderer.h"

#include <GL/wglew.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// The vertex layout the shaders' attributes describe is the toolkit's own vertex: 20 bytes, position
// and texture coordinate as float pairs, the colour as four bytes R, G, B, A.
static_assert(sizeof(ImDrawVert) == 20 && alignof(ImDrawVert) == 4);
static_assert(offsetof(ImDrawVert, pos) == 0 && offsetof(ImDrawVert, uv) == 8 && offsetof(ImDrawVert, col) == 16);
static_assert(sizeof(ImDrawIdx) == 2, "elements are drawn as 16-bit indices");
// Every vertex the buffer holds can be named by a 16-bit index, so lists can share one range.
static_assert(GuiRenderer::VertexBufferBytes / sizeof(ImDrawVert) <= 65536);

namespace {

const GLchar* const VertexShaderSource =
    "#version 300 es\n"
    "uniform mat4 ProjMtx;\n"
    "in vec2 Position;\n"
    "in vec2 TexCoord;\n"
    "in vec4 Color;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n"
    "void main() {\n"
    "  Frag_UV = TexCoord;\n"
    "  Frag_Color = Color;\n"
    "  gl_Position = ProjMtx * vec4(Position.xy, 0, 1);\n"
    "}\n";

const GLchar* const FragmentShaderSource =
    "#version 300 es\n"
    "precision mediump float;\n"
    "uniform sampler2D Texture;\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main() {\n"
    "  Out_Color = Frag_Color * texture(Texture, Frag_UV.st);\n"
    "}\n";

// The OpenGL 3 entry points the renderer calls, as GLEW loaded them.
bool HaveEntryPoints() {
  return glCreateProgram && glCreateShader && glShaderSource && glCompileShader && glAttachShader && glLinkProgram &&
         glGetProgramiv && glGetUniformLocation && glGetAttribLocation && glUseProgram && glUniform1i &&
         glUniformMatrix4fv && glGenBuffers && glBindBuffer && glBufferData && glMapBuffer && glUnmapBuffer &&
         glGenVertexArrays && glBindVertexArray && glEnableVertexAttribArray && glVertexAttribPointer &&
         glBlendEquation && glActiveTexture && glDeleteProgram && glDeleteShader && glDeleteBuffers &&
         glDeleteVertexArrays;
}

// The entry points are those loaded at the plug-in's global set-up; a window painted before any
// set-up in this process loads them for its own context.
bool LoadEntryPoints() {
  if (HaveEntryPoints()) return true;
  glewContextInit();
  return HaveEntryPoints();
}

GLuint TextureName(ImTextureID id) { return GLuint(reinterpret_cast<uintptr_t>(id)); }

ImTextureID TextureId(GLuint name) { return reinterpret_cast<ImTextureID>(uintptr_t(name)); }

}  // namespace

ImGuiContext* GuiRenderer::init() {
  IMGUI_CHECKVERSION();
  m_Context = ImGui::CreateContext(&m_Atlas);
  ImGui::SetCurrentContext(m_Context);
  ImGuiIO& io = ImGui::GetIO();
  // The window keeps nothing on disk: no settings file, no log.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  addDevice();
  return m_Context;
}

ImFontAtlas* GuiRenderer::fontStashBegin() {
  m_Atlas.Clear();
  return &m_Atlas;
}

void GuiRenderer::fontStashEnd() {
  if (m_Atlas.Fonts.empty()) m_Atlas.AddFontDefault();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // The baked pixels stay with the atlas, so that every device can have the texture.
  m_Atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  if (pixels && m_Device) uploadAtlas(pixels, width, height);
  use(m_Device);
  if (m_Context && !m_Atlas.Fonts.empty()) {
    ImGui::SetCurrentContext(m_Context);
    ImGui::GetIO().FontDefault = m_Atlas.Fonts[0];
  }
}

void GuiRenderer::setDisplaySize(int width, int height) {
  m_WindowWidth = m_DisplayWidth = width;
  m_WindowHeight = m_DisplayHeight = height;
  // Display and window sizes are the same here; a window without an area keeps the scale of 1.
  m_FramebufferScale = ImVec2(width > 0 ? float(m_DisplayWidth) / float(width) : 1.0f,
                              height > 0 ? float(m_DisplayHeight) / float(height) : 1.0f);
  if (!m_Context) return;
  ImGui::SetCurrentContext(m_Context);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(float(std::max(width, 0)), float(std::max(height, 0)));
  io.DisplayFramebufferScale = m_FramebufferScale;
}

GuiRenderer::Device* GuiRenderer::addDevice() {
  m_Device = m_Devices.emplace_back(std::make_unique<Device>()).get();
  createDevice();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  if (m_Atlas.IsBuilt()) m_Atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  if (pixels) uploadAtlas(pixels, width, height);
  use(m_Device);
  return m_Device;
}

void GuiRenderer::use(Device* device) {
  m_Device = device;
  // The frame's draws name the font by the atlas's texture: the one of this device's context.
  m_Atlas.SetTexID(TextureId(device ? device->fontTexture : 0));
}

void GuiRenderer::release(Device* device) {
  const auto owned = std::find_if(m_Devices.begin(), m_Devices.end(),
                                  [device](const std::unique_ptr<Device>& d) { return d.get() == device; });
  if (owned == m_Devices.end()) return;
  if (wglGetCurrentContext()) {
    // Names of 0 are ignored; the GL 3 objects exist only where their entry points did.
    glDeleteTextures(1, &device->fontTexture);
    if (device->program) {
      glDeleteBuffers(1, &device->vertexBuffer);
      glDeleteBuffers(1, &device->elementBuffer);
      glDeleteVertexArrays(1, &device->vertexArray);
      glDeleteProgram(device->program);
      glDeleteShader(device->vertexShader);
      glDeleteShader(device->fragmentShader);
    }
  }
  if (m_Device == device) use(nullptr);
  m_Devices.erase(owned);
}

void GuiRenderer::createDevice() {
  Device& d = *m_Device;
  d.ready = false;
  if (!LoadEntryPoints()) return;

  d.program = glCreateProgram();
  d.vertexShader = glCreateShader(GL_VERTEX_SHADER);
  d.fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(d.vertexShader, 1, &VertexShaderSource, nullptr);
  glShaderSource(d.fragmentShader, 1, &FragmentShaderSource, nullptr);
  glCompileShader(d.vertexShader);
  glCompileShader(d.fragmentShader);
  glAttachShader(d.program, d.vertexShader);
  glAttachShader(d.program, d.fragmentShader);
  glLinkProgram(d.program);
  GLint linked = GL_FALSE;
  glGetProgramiv(d.program, GL_LINK_STATUS, &linked);

  d.uniformTexture = glGetUniformLocation(d.program, "Texture");
  d.uniformProjection = glGetUniformLocation(d.program, "ProjMtx");
  d.attributePosition = glGetAttribLocation(d.program, "Position");
  d.attributeTexCoord = glGetAttribLocation(d.program, "TexCoord");
  d.attributeColor = glGetAttribLocation(d.program, "Color");

  glGenBuffers(1, &d.vertexBuffer);
  glGenBuffers(1, &d.elementBuffer);
  glGenVertexArrays(1, &d.vertexArray);
  glBindVertexArray(d.vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, d.vertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.elementBuffer);
  // A program that did not link has no attributes to describe.
  d.ready = linked == GL_TRUE && d.attributePosition >= 0 && d.attributeTexCoord >= 0 && d.attributeColor >= 0;
  if (d.ready) {
    const GLsizei stride = sizeof(ImDrawVert);
    glEnableVertexAttribArray(GLuint(d.attributePosition));
    glEnableVertexAttribArray(GLuint(d.attributeTexCoord));
    glEnableVertexAttribArray(GLuint(d.attributeColor));
    glVertexAttribPointer(GLuint(d.attributePosition), 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(GLuint(d.attributeTexCoord), 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
    glVertexAttribPointer(GLuint(d.attributeColor), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
}

void GuiRenderer::uploadAtlas(const unsigned char* pixels, int width, int height) {
  glGenTextures(1, &m_Device->fontTexture);
  glBindTexture(GL_TEXTURE_2D, m_Device->fontTexture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

size_t GuiRenderer::convert(const ImDrawData& data, ImDrawVert* vertices, size_t vertexCapacity, ImDrawIdx* elements,
                            size_t elementCapacity, std::vector<DrawCommand>& commands) {
  commands.clear();
  size_t vertexCount = 0, elementCount = 0;
  bool full = false;
  for (int l = 0; l < data.CmdListsCount && !full; ++l) {
    const ImDrawList* list = data.CmdLists[l];
    if (!list) continue;
    const size_t base = vertexCount;  // where this list's vertices start in the shared range
    size_t copied = 0;                // this list's vertices copied so far, from its first
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (full) break;
      if (cmd.UserCallback) continue;  // the window adds none
      const size_t first = elementCount;
      const size_t end = std::min(size_t(cmd.IdxOffset) + cmd.ElemCount, size_t(list->IdxBuffer.Size));
      for (size_t i = cmd.IdxOffset; i + 3 <= end; i += 3) {
        const ImDrawIdx* triangle = list->IdxBuffer.Data + i;
        const size_t needed = size_t(std::max({triangle[0], triangle[1], triangle[2]})) + 1;
        // A triangle is written whole or not at all, and only with all of its vertices.
        if (needed > size_t(list->VtxBuffer.Size) || base + needed > vertexCapacity ||
            elementCount + 3 > elementCapacity) {
          full = true;
          break;
        }
        if (needed > copied) {
          std::memcpy(vertices + base + copied, list->VtxBuffer.Data + copied, (needed - copied) * sizeof(ImDrawVert));
          copied = needed;
        }
        for (int k = 0; k < 3; ++k) elements[elementCount++] = ImDrawIdx(base + triangle[k]);
      }
      if (elementCount > first)
        commands.push_back({cmd.TextureId, cmd.ClipRect, unsigned(elementCount - first), first * sizeof(ImDrawIdx)});
    }
    vertexCount = base + copied;
  }
  return vertexCount;
}

void GuiRenderer::render() {
  if (!m_Context) return;
  ImGui::SetCurrentContext(m_Context);
  ImGui::Render();
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data || !m_Device || !m_Device->ready || m_WindowWidth <= 0 || m_WindowHeight <= 0) return;
  const Device& device = *m_Device;

  // Pixel coordinates, y down.
  const GLfloat projection[4][4] = {{2.0f / float(m_WindowWidth), 0.0f, 0.0f, 0.0f},
                                    {0.0f, -2.0f / float(m_WindowHeight), 0.0f, 0.0f},
                                    {0.0f, 0.0f, -1.0f, 0.0f},
                                    {-1.0f, 1.0f, 0.0f, 1.0f}};
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_SCISSOR_TEST);
  glActiveTexture(GL_TEXTURE0);

  glUseProgram(device.program);
  glUniform1i(device.uniformTexture, 0);
  glUniformMatrix4fv(device.uniformProjection, 1, GL_FALSE, &projection[0][0]);
  glViewport(0, 0, GLsizei(m_DisplayWidth), GLsizei(m_DisplayHeight));

  glBindVertexArray(device.vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, device.vertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, device.elementBuffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(VertexBufferBytes), nullptr, GL_STREAM_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(ElementBufferBytes), nullptr, GL_STREAM_DRAW);
  void* vertices = glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
  void* elements = glMapBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_WRITE_ONLY);
  m_Commands.clear();
  // Without both mappings there is nowhere to put the frame: it draws nothing beyond the clear.
  if (vertices && elements) {
    convert(*data, static_cast<ImDrawVert*>(vertices), VertexBufferBytes / sizeof(ImDrawVert),
            static_cast<ImDrawIdx*>(elements), ElementBufferBytes / sizeof(ImDrawIdx), m_Commands);
  }
  // A store lost while mapped holds nothing usable either.
  if (vertices && glUnmapBuffer(GL_ARRAY_BUFFER) != GL_TRUE) m_Commands.clear();
  if (elements && glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER) != GL_TRUE) m_Commands.clear();

  const float scaleX = m_FramebufferScale.x, scaleY = m_FramebufferScale.y;
  for (const DrawCommand& cmd : m_Commands) {
    const float x = cmd.clip.x, y = cmd.clip.y, w = cmd.clip.z - cmd.clip.x, h = cmd.clip.w - cmd.clip.y;
    // A draw clipped away entirely has nothing to show, and a scissor box cannot be negative.
    if (w <= 0.0f || h <= 0.0f) continue;
    glBindTexture(GL_TEXTURE_2D, TextureName(cmd.texture));
    glScissor(GLint(x * scaleX), GLint(float(m_WindowHeight - int(y + h)) * scaleY), GLsizei(w * scaleX),
              GLsizei(h * scaleY));
    glDrawElements(GL_TRIANGLES, GLsizei(cmd.elementCount), GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void*>(cmd.elementOffset));
  }

  glUseProgram(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
}
