// The options window's own OpenGL 3 renderer of the toolkit's frames: one GLSL ES 3.00 program,
// one vertex array, and streaming vertex and element buffers of fixed size written through
// mappings.
#pragma once

#include "GL.h"

#include <imgui.h>
#include <windows.h>

#include <cstddef>
#include <memory>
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

  // The GL objects frames are drawn with: the program and its shaders, the streaming buffers with
  // their vertex array, and the font texture. They belong to the GL context they were made in.
  struct Device {
    GLuint vertexBuffer = 0, vertexArray = 0, elementBuffer = 0;
    GLuint program = 0, vertexShader = 0, fragmentShader = 0;
    GLint attributePosition = -1, attributeTexCoord = -1, attributeColor = -1;
    GLint uniformTexture = -1, uniformProjection = -1;
    GLuint fontTexture = 0;
    bool ready = false;  // the program linked there with every entry point it needs
  };

  // Makes the toolkit context (with this renderer's font atlas) and a device in the current GL
  // context, which frames are drawn with; the toolkit context becomes the current one.
  ImGuiContext* init();
  ImFontAtlas* fontStashBegin();
  // Bakes the atlas (the default font when none was added), uploads it as the font texture of the
  // device drawn with and makes its first font the default one.
  void fontStashEnd();
  void setDisplaySize(int width, int height);
  // A device made in the current GL context, with the font texture once the atlas is baked; frames
  // are drawn with it from now on. The renderer keeps it until it is released.
  Device* addDevice();
  // Frames are drawn with that device, whose GL context the caller made current.
  void use(Device* device);
  // The device drawn with; null after it was released.
  Device* device() const { return m_Device; }
  // Gives a device's objects back: they are deleted in the current GL context, which must be the
  // device's own, or with none current they go with their context. The device is forgotten.
  void release(Device* device);
  // Ends the toolkit's frame and draws it.
  void render();

  // Copies a frame's draw lists into vertex and element memory of fixed capacity, with the
  // indices of every list moved into one vertex range, and lists the draws that result. A frame
  // that does not fit is cut at the first triangle that does not: nothing is written past either
  // capacity. Returns the number of vertices written.
  static size_t convert(const ImDrawData& data, ImDrawVert* vertices, size_t vertexCapacity, ImDrawIdx* elements,
                        size_t elementCapacity, std::vector<DrawCommand>& commands);

private:
  // Makes the objects of the device drawn with, in the current GL context.
  void createDevice();
  void uploadAtlas(const unsigned char* pixels, int width, int height);

  int m_WindowWidth = 0, m_WindowHeight = 0;
  int m_DisplayWidth = 0, m_DisplayHeight = 0;
  ImGuiContext* m_Context = nullptr;
  ImFontAtlas m_Atlas;
  ImVec2 m_FramebufferScale{1.0f, 1.0f};
  // One device per GL context frames were drawn in, each made once there. Which one is drawn with
  // is the caller's to say: a context's handle may name another context once it was deleted.
  std::vector<std::unique_ptr<Device>> m_Devices;
  Device* m_Device = nullptr;
  std::vector<DrawCommand> m_Commands;  // kept from frame to frame for its memory
};
