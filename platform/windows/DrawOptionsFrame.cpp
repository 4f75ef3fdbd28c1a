#include "DrawOptionsFrame.h"

#include "GuiRenderer.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// The window's own values, kept for the life of the module; the widgets touch no plug-in state.
bool s_FirstFrame = true;
ImGuiContext* s_Context = nullptr;
int s_Option = 0;  // 0 "easy", 1 "hard"
int s_Compression = 20;
GuiRenderer s_Renderer;
std::chrono::steady_clock::time_point s_LastFrame;

struct Colour {
  uint8_t r, g, b, a;
};

// Every frame starts from this background; a colour chosen in the combo box lasts for its frame.
constexpr Colour DefaultBackground{28, 48, 62, 255};
constexpr float ByteToFloat = 1.0f / 255.0f;

constexpr float ComboHeight = 400.0f;

// A window carries the renderer's device of its GL context as a property. The property goes with
// the window, so a window made later under the same handle starts without one; the context's owner
// gives the device back before the context goes (ReleaseOptionsFrame).
constexpr const wchar_t* DeviceProperty = L"Velmora_OptionsGL";

// Draws the window's frames with the device made in its context, made on its first frame there.
void UseDeviceOf(HWND window) {
  if (auto* device = static_cast<GuiRenderer::Device*>(GetPropW(window, DeviceProperty)))
    s_Renderer.use(device);
  else
    SetPropW(window, DeviceProperty, s_Renderer.addDevice());
}

// A row of the window: it takes a fixed height, its widgets sit in it vertically centred, and the
// next row starts below it after the window's spacing.
class Row {
public:
  explicit Row(float height) : m_Top(ImGui::GetCursorPosY()), m_Height(height) {}
  ~Row() { ImGui::SetCursorPosY(m_Top + m_Height + ImGui::GetStyle().ItemSpacing.y); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  // The width of one of `columns` equal columns sharing the row.
  static float ColumnWidth(int columns) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    return std::max(1.0f, (ImGui::GetContentRegionAvail().x - spacing * float(columns - 1)) / float(columns));
  }
  // Puts the cursor where a widget `height` high starts in column `column` of `columns`.
  void place(int column, int columns, float height) const {
    if (column > 0)
      ImGui::SameLine(ImGui::GetStyle().WindowPadding.x +
                      float(column) * (ColumnWidth(columns) + ImGui::GetStyle().ItemSpacing.x));
    ImGui::SetCursorPosY(m_Top + std::max(0.0f, (m_Height - height) * 0.5f));
  }
  // Frame padding that makes a framed widget exactly as high as the row.
  ImVec2 framePadding() const {
    return ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0f, (m_Height - ImGui::GetFontSize()) * 0.5f));
  }
  float height() const { return m_Height; }

private:
  float m_Top, m_Height;
};

// An integer property as the window shows it: the value between a decrement and an increment
// arrow that move it by `step`, dragged by `perPixel` for each pixel the mouse moves, clamped to
// [min, max]. A name starting with "#" is shown without it. No text is typed into it: the window
// reads no keyboard.
void PropertyInt(const Row& row, const char* name, int& value, int min, int max, int step, float perPixel) {
  const char* shown = name[0] == '#' ? name + 1 : name;
  std::string format;
  for (const char* c = shown; *c; ++c) format += *c == '%' ? std::string("%%") : std::string(1, *c);
  format += " %d";

  ImGui::PushID(name);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, row.framePadding());
  const float width = ImGui::GetContentRegionAvail().x;
  const float arrow = ImGui::GetFrameHeight();
  row.place(0, 1, arrow);
  const ImVec2 start = ImGui::GetCursorPos();
  // Both arrows before the value, so that the value shows a step in the frame it was taken.
  if (ImGui::ArrowButton("decrement", ImGuiDir_Left)) value = std::clamp(value - step, min, max);
  ImGui::SetCursorPos(ImVec2(start.x + std::max(arrow, width - arrow), start.y));
  if (ImGui::ArrowButton("increment", ImGuiDir_Right)) value = std::clamp(value + step, min, max);
  ImGui::SetCursorPos(ImVec2(start.x + arrow, start.y));
  ImGui::SetNextItemWidth(std::max(1.0f, width - 2.0f * arrow));
  ImGui::DragInt("##value", &value, perPixel, min, max, format.c_str(),
                 ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
  ImGui::PopStyleVar();
  ImGui::PopID();
}

// A byte of the background colour through an integer property.
void ByteProperty(const Row& row, const char* name, uint8_t& byte) {
  int value = byte;
  PropertyInt(row, name, value, 0, 255, 1, 1.0f);
  byte = uint8_t(value);
}

// The colour combo box: its box shows the colour, its drop-down (as wide as the box, 400 high)
// holds a colour picker and the four channels as properties.
void BackgroundCombo(const Row& row, Colour& background) {
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 padding = row.framePadding();

  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  const float arrow = ImGui::GetFrameHeight();
  ImGui::SetNextItemWidth(width);
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, ComboHeight), ImVec2(width, ComboHeight));
  const bool open = ImGui::BeginCombo("##background", "");
  // Popped inside the drop-down when it opened: its widgets have rows of their own.
  ImGui::PopStyleVar();

  const ImVec2 swatchMin(at.x + padding.x, at.y + padding.y);
  const ImVec2 swatchMax(at.x + width - arrow - padding.x, at.y + row.height() - padding.y);
  if (swatchMax.x > swatchMin.x && swatchMax.y > swatchMin.y)
    drawList->AddRectFilled(swatchMin, swatchMax, IM_COL32(background.r, background.g, background.b, background.a));
  if (!open) return;

  {
    Row picker(120.0f);
    float colour[4] = {background.r * ByteToFloat, background.g * ByteToFloat, background.b * ByteToFloat,
                       background.a * ByteToFloat};
    // The picker's square is as high as its row: the two bars beside it take the rest.
    const float bars = 2.0f * (ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
    picker.place(0, 1, picker.height());
    ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, picker.height() + bars));
    const ImGuiColorEditFlags flags =
        ImGuiColorEditFlags_NoSidePreview | ImGuiColorEditFlags_NoSmallPreview | ImGuiColorEditFlags_NoInputs |
        ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoOptions |
        ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_PickerHueBar | ImGuiColorEditFlags_Uint8;
    if (ImGui::ColorPicker4("##picker", colour, flags)) {
      auto toByte = [](float f) { return uint8_t(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
      background = Colour{toByte(colour[0]), toByte(colour[1]), toByte(colour[2]), toByte(colour[3])};
    }
  }
  for (auto [name, byte] : {std::pair<const char*, uint8_t*>{"#R:", &background.r},
                            {"#G:", &background.g},
                            {"#B:", &background.b},
                            {"#A:", &background.a}}) {
    Row channel(25.0f);
    ByteProperty(channel, name, *byte);
  }
  ImGui::EndCombo();
}

// The mouse as the window sees it, polled: where the cursor is over the client area and which
// buttons are down. Keys, text and the wheel are not read.
void ReadMouse(HWND window) {
  ImGuiIO& io = ImGui::GetIO();
  POINT cursor{};
  if (GetCursorPos(&cursor) && ScreenToClient(window, &cursor))
    io.MousePos = ImVec2(float(cursor.x), float(cursor.y));
  else
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  io.MouseDown[0] = (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
  io.MouseDown[1] = (GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0;
  io.MouseDown[2] = (GetAsyncKeyState(VK_MBUTTON) & 0x8000) != 0;
}

// The toolkit times double clicks by the frames' own clock; it needs a time that moves.
void Tick() {
  const auto now = std::chrono::steady_clock::now();
  const float elapsed = s_LastFrame.time_since_epoch().count() == 0
                            ? 1.0f / 60.0f
                            : std::chrono::duration<float>(now - s_LastFrame).count();
  ImGui::GetIO().DeltaTime = std::max(elapsed, 1e-6f);
  s_LastFrame = now;
}

void Widgets(Colour& background) {
  {
    Row row(30.0f);
    row.place(0, 1, row.height());
    if (ImGui::Button("button", ImVec2(80.0f, row.height()))) std::fputs("button pressed\n", stdout);
  }
  {
    Row row(30.0f);
    const float radio = ImGui::GetFrameHeight();
    row.place(0, 2, radio);
    if (ImGui::RadioButton("easy", s_Option == 0)) s_Option = 0;
    row.place(1, 2, radio);
    if (ImGui::RadioButton("hard", s_Option == 1)) s_Option = 1;
  }
  {
    Row row(25.0f);
    PropertyInt(row, "Compression:", s_Compression, 0, 100, 10, 1.0f);
  }
  {
    Row row(20.0f);
    row.place(0, 1, ImGui::GetTextLineHeight());
    ImGui::TextUnformatted("background:");
  }
  {
    Row row(25.0f);
    BackgroundCombo(row, background);
  }
}

}  // namespace

void DrawOptionsFrame(HWND window) {
  // The frame is drawn into the context the caller made current; without one it has nowhere to go.
  if (!wglGetCurrentContext()) return;
  RECT client{};
  if (!GetClientRect(window, &client)) return;
  const int width = client.right - client.left, height = client.bottom - client.top;
  // A window without an area shows nothing, and its sizes would divide the projection by zero.
  if (width <= 0 || height <= 0) return;

  if (s_FirstFrame) {
    s_Context = s_Renderer.init();
    s_Renderer.fontStashBegin();
    s_Renderer.fontStashEnd();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowBorderSize = 0.0f;
    style.WindowRounding = 0.0f;
    s_FirstFrame = false;
    SetPropW(window, DeviceProperty, s_Renderer.device());
  } else {
    UseDeviceOf(window);
  }
  ImGui::SetCurrentContext(s_Context);
  s_Renderer.setDisplaySize(width, height);
  ReadMouse(window);
  Tick();
  ImGui::NewFrame();

  Colour background = DefaultBackground;
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(float(width), float(height)));
  // No title bar, border, moving or resizing; no background of its own, so the frame's colour
  // shows around the widgets.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBackground;
  if (ImGui::Begin("Demo", nullptr, flags)) Widgets(background);
  ImGui::End();

  glViewport(0, 0, width, height);
  glClearColor(background.r * ByteToFloat, background.g * ByteToFloat, background.b * ByteToFloat,
               background.a * ByteToFloat);
  glClear(GL_COLOR_BUFFER_BIT);
  s_Renderer.render();
}

void ReleaseOptionsFrame(HWND window) {
  if (auto* device = static_cast<GuiRenderer::Device*>(RemovePropW(window, DeviceProperty))) s_Renderer.release(device);
}
