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
         glBlendEquation && glActiveTexture;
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
  createDevice();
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
  // The baked pixels stay with the atlas, so that a new GL context can have the texture again.
  m_Atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  if (pixels) uploadAtlas(pixels, width, height);
  m_Atlas.SetTexID(TextureId(m_FontTexture));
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

void GuiRenderer::followContext() {
  if (wglGetCurrentContext() == m_DeviceContext) return;
  // The names of the old objects mean nothing here; they went, or stay, with their own context.
  m_FontTexture = 0;
  createDevice();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  if (m_Atlas.IsBuilt()) m_Atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  if (pixels) uploadAtlas(pixels, width, height);
  m_Atlas.SetTexID(TextureId(m_FontTexture));
}

void GuiRenderer::createDevice() {
  m_DeviceContext = wglGetCurrentContext();
  m_DeviceReady = false;
  if (!LoadEntryPoints()) return;

  m_Program = glCreateProgram();
  m_VertexShader = glCreateShader(GL_VERTEX_SHADER);
  m_FragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(m_VertexShader, 1, &VertexShaderSource, nullptr);
  glShaderSource(m_FragmentShader, 1, &FragmentShaderSource, nullptr);
  glCompileShader(m_VertexShader);
  glCompileShader(m_FragmentShader);
  glAttachShader(m_Program, m_VertexShader);
  glAttachShader(m_Program, m_FragmentShader);
  glLinkProgram(m_Program);
  GLint linked = GL_FALSE;
  glGetProgramiv(m_Program, GL_LINK_STATUS, &linked);

  m_UniformTexture = glGetUniformLocation(m_Program, "Texture");
  m_UniformProjection = glGetUniformLocation(m_Program, "ProjMtx");
  m_AttributePosition = glGetAttribLocation(m_Program, "Position");
  m_AttributeTexCoord = glGetAttribLocation(m_Program, "TexCoord");
  m_AttributeColor = glGetAttribLocation(m_Program, "Color");

  glGenBuffers(1, &m_VertexBuffer);
  glGenBuffers(1, &m_ElementBuffer);
  glGenVertexArrays(1, &m_VertexArray);
  glBindVertexArray(m_VertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, m_VertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ElementBuffer);
  // A program that did not link has no attributes to describe.
  m_DeviceReady = linked == GL_TRUE && m_AttributePosition >= 0 && m_AttributeTexCoord >= 0 && m_AttributeColor >= 0;
  if (m_DeviceReady) {
    const GLsizei stride = sizeof(ImDrawVert);
    glEnableVertexAttribArray(GLuint(m_AttributePosition));
    glEnableVertexAttribArray(GLuint(m_AttributeTexCoord));
    glEnableVertexAttribArray(GLuint(m_AttributeColor));
    glVertexAttribPointer(GLuint(m_AttributePosition), 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(GLuint(m_AttributeTexCoord), 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
    glVertexAttribPointer(GLuint(m_AttributeColor), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
}

void GuiRenderer::uploadAtlas(const unsigned char* pixels, int width, int height) {
  glGenTextures(1, &m_FontTexture);
  glBindTexture(GL_TEXTURE_2D, m_FontTexture);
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
  if (!data || !m_DeviceReady || m_WindowWidth <= 0 || m_WindowHeight <= 0) return;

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

  glUseProgram(m_Program);
  glUniform1i(m_UniformTexture, 0);
  glUniformMatrix4fv(m_UniformProjection, 1, GL_FALSE, &projection[0][0]);
  glViewport(0, 0, GLsizei(m_DisplayWidth), GLsizei(m_DisplayHeight));

  glBindVertexArray(m_VertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, m_VertexBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ElementBuffer);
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
