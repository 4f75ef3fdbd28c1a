// The options window's renderer with frames larger than its fixed buffers: the conversion into
// buffers of a given capacity, and a frame drawn on real GL that is cut where the buffers end.
#include "GuiRenderer.h"
#include "ParamNames.h"
#include "windows/TestWindow.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>

namespace {

// A toolkit context of the test's own with its font atlas built, so that frames can be made.
class ToolkitFrame {
public:
  ToolkitFrame() {
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.DisplaySize = ImVec2(100, 100);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
  }
  ~ToolkitFrame() { ImGui::DestroyContext(context); }
  ToolkitFrame(const ToolkitFrame&) = delete;
  ToolkitFrame& operator=(const ToolkitFrame&) = delete;

  const ImDrawData& end() {
    ImGui::Render();
    return *ImGui::GetDrawData();
  }

private:
  ImGuiContext* context;
};

// Squares of one pixel, row by row across a list, each of two triangles over four vertices.
void Squares(ImDrawList* list, int count, int first = 0) {
  for (int i = first; i < first + count; ++i) {
    const ImVec2 at(float(i % 100), float(i / 100));
    list->AddRectFilled(at, ImVec2(at.x + 1, at.y + 1), IM_COL32_WHITE);
  }
}

struct Triangle {
  ImVec2 a, b, c;
  bool operator==(const Triangle& o) const {
    auto same = [](ImVec2 p, ImVec2 q) { return p.x == q.x && p.y == q.y; };
    return same(a, o.a) && same(b, o.b) && same(c, o.c);
  }
};

// The frame's triangles in drawing order, as positions.
std::vector<Triangle> TrianglesOf(const ImDrawData& data) {
  std::vector<Triangle> triangles;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList* list = data.CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
        const ImDrawIdx* t = list->IdxBuffer.Data + cmd.IdxOffset + i;
        triangles.push_back({list->VtxBuffer[t[0]].pos, list->VtxBuffer[t[1]].pos, list->VtxBuffer[t[2]].pos});
      }
    }
  }
  return triangles;
}

struct Capacity {
  const char* name;
  size_t vertices, elements;
  size_t triangles;  // that fit, in order
  size_t commands;
};

void PrintTo(const Capacity& c, std::ostream* os) { *os << c.name; }

class Conversion : public ::testing::TestWithParam<Capacity> {};

// The frame: 10 squares in the background list (one draw), 10 in the foreground list split into
// two draws by a clip rectangle: 40 triangles over 80 vertices, 120 elements.
TEST_P(Conversion, WritesWholeTrianglesInOrderAndNothingPastEitherBuffer) {
  const Capacity& c = GetParam();
  ToolkitFrame frame;
  Squares(ImGui::GetBackgroundDrawList(), 10);
  ImDrawList* foreground = ImGui::GetForegroundDrawList();
  Squares(foreground, 5, 200);
  foreground->PushClipRect(ImVec2(0, 0), ImVec2(50, 50));
  Squares(foreground, 5, 300);
  foreground->PopClipRect();
  const ImDrawData& data = frame.end();
  const std::vector<Triangle> all = TrianglesOf(data);
  ASSERT_EQ(all.size(), 40u);

  // Guard values after each buffer show any write beyond it (the sanitizer build also sees it).
  constexpr size_t Guard = 8;
  ImDrawVert marker{};
  marker.pos = ImVec2(-7, -7);
  std::vector<ImDrawVert> vertices(c.vertices + Guard, marker);
  std::vector<ImDrawIdx> elements(c.elements + Guard, ImDrawIdx(0xBEEF));
  std::vector<GuiRenderer::DrawCommand> commands;
  const size_t written = GuiRenderer::convert(data, vertices.data(), c.vertices, elements.data(), c.elements, commands);
  for (size_t i = c.vertices; i < vertices.size(); ++i) EXPECT_EQ(vertices[i].pos.x, -7.0f);
  for (size_t i = c.elements; i < elements.size(); ++i) EXPECT_EQ(elements[i], 0xBEEF);

  EXPECT_LE(written, c.vertices);
  EXPECT_EQ(commands.size(), c.commands);
  size_t offset = 0;
  std::vector<Triangle> drawn;
  for (const GuiRenderer::DrawCommand& cmd : commands) {
    EXPECT_EQ(cmd.elementOffset, offset * sizeof(ImDrawIdx));
    EXPECT_EQ(cmd.elementCount % 3, 0u);
    for (size_t i = offset; i < offset + cmd.elementCount; i += 3) {
      for (size_t k = 0; k < 3; ++k) ASSERT_LT(elements[i + k], written);
      drawn.push_back({vertices[elements[i]].pos, vertices[elements[i + 1]].pos, vertices[elements[i + 2]].pos});
    }
    offset += cmd.elementCount;
  }
  ASSERT_EQ(drawn.size(), c.triangles);
  EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), all.begin()));
}

INSTANTIATE_TEST_SUITE_P(GuiRenderer, Conversion,
                         ::testing::Values(Capacity{"Roomy", 1000, 1000, 40, 3}, Capacity{"ExactFit", 80, 120, 40, 3},
                                           // The background's 40 vertices and two squares of the foreground's.
                                           Capacity{"VerticesRunOut", 50, 1000, 24, 2},
                                           // 15 triangles: the background's draw cut in its eighth square.
                                           Capacity{"ElementsRunOut", 1000, 45, 15, 1},
                                           Capacity{"ElementsRunOutInsideATriangle", 1000, 44, 14, 1},
                                           Capacity{"NoRoom", 0, 0, 0, 0}),
                         velmora::test::NamedBy(&Capacity::name));

// A window of its own with a context made current on it, as the panel makes one.
class PanelWindow : public velmora::test::TestWindow {
public:
  PanelWindow(int width, int height) : TestWindow(width, height) {
    if (!wglMakeCurrent(dc, context)) throw std::runtime_error("no GL context");
  }
};

TEST(GuiRenderer, AFrameLargerThanItsBuffersIsDrawnUpToWhereTheyEnd) {
  PanelWindow window(100, 100);
  GuiRenderer renderer;
  renderer.init();
  renderer.fontStashBegin();
  renderer.fontStashEnd();
  renderer.setDisplaySize(100, 100);
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  // 10000 squares, 40000 vertices: the vertex buffer holds 26214 of them, so 6553 whole squares.
  Squares(ImGui::GetForegroundDrawList(), 10000);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer.render();
  ASSERT_TRUE(SwapBuffers(window.dc));

  constexpr int Fitting = int(GuiRenderer::VertexBufferBytes / sizeof(ImDrawVert)) / 4;
  ASSERT_EQ(Fitting, 6553);
  int white = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      const COLORREF c = GetPixel(window.dc, x, y);
      const bool drawn = y * 100 + x < Fitting;
      ASSERT_EQ(c, drawn ? RGB(255, 255, 255) : RGB(0, 0, 0)) << x << ", " << y;
      white += drawn;
    }
  }
  EXPECT_EQ(white, Fitting);

  // The next frame, small again, is drawn whole.
  ImGui::NewFrame();
  Squares(ImGui::GetForegroundDrawList(), 3, 9900);
  glClear(GL_COLOR_BUFFER_BIT);
  renderer.render();
  ASSERT_TRUE(SwapBuffers(window.dc));
  EXPECT_EQ(GetPixel(window.dc, 2, 99), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(window.dc, 3, 99), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(window.dc, 0, 0), RGB(0, 0, 0));
}

}  // namespace
