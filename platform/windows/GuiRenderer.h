// The options window's own OpenGL 3 renderer of the toolkit's frames: one GLSL ES 3.00 program,
// one vertex array, and streaming vertex and element buffers of fixed size written through
// mappings.
#pragma once

#include "GL.h"

#include <imgui.h>
#include <windows.h>

#include <cstddef>
#include <vector>

class GuiRenderer {
public:
  static constexpr size_t VertexBufferBytes = 512 * 1024;
  static constexpr size_t ElementBufferBytes = 128 * 1024;

  // One draw of a frame: its texture, its clip rectangle in window pixels (x1, y1, x2, y2) and its
  // run of the element buffer.
  struct DrawCommand {
    ImTextureID texture = nullptr;
    ImVec4 clip;
    unsigned elementCount = 0;
    size_t elementOffset = 0;  // in bytes
  };

  // Makes the toolkit context (with this renderer's font atlas) and the device objects in the
  // current GL context; the toolkit context becomes the current one.
  ImGuiContext* init();
  ImFontAtlas* fontStashBegin();
  // Bakes the atlas (the default font when none was added), uploads it as the font texture and
  // makes its first font the default one.
  void fontStashEnd();
  void setDisplaySize(int width, int height);
  // Device objects and font texture belong to the GL context they were made in. When another
  // context is current (the window was bound anew), they are made again in it before a frame.
  void followContext();
  // Ends the toolkit's frame and draws it.
  void render();

  // Copies a frame's draw lists into vertex and element memory of fixed capacity, with the
  // indices of every list moved into one vertex range, and lists the draws that result. A frame
  // that does not fit is cut at the first triangle that does not: nothing is written past either
  // capacity. Returns the number of vertices written.
  static size_t convert(const ImDrawData& data, ImDrawVert* vertices, size_t vertexCapacity, ImDrawIdx* elements,
                        size_t elementCapacity, std::vector<DrawCommand>& commands);

private:
  void createDevice();
  void uploadAtlas(const unsigned char* pixels, int width, int height);

  int m_WindowWidth = 0, m_WindowHeight = 0;
  int m_DisplayWidth = 0, m_DisplayHeight = 0;
  GLuint m_VertexBuffer = 0, m_VertexArray = 0, m_ElementBuffer = 0;
  GLuint m_Program = 0, m_VertexShader = 0, m_FragmentShader = 0;
  GLint m_AttributePosition = -1, m_AttributeTexCoord = -1, m_AttributeColor = -1;
  GLint m_UniformTexture = -1, m_UniformProjection = -1;
  GLuint m_FontTexture = 0;
  ImGuiContext* m_Context = nullptr;
  ImFontAtlas m_Atlas;
  ImVec2 m_FramebufferScale{1.0f, 1.0f};
  // The GL context the device objects and the font texture were made in, and whether the program
  // linked there with every entry point it needs.
  HGLRC m_DeviceContext = nullptr;
  bool m_DeviceReady = false;
  std::vector<DrawCommand> m_Commands;  // kept from frame to frame for its memory
};
