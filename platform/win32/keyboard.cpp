// The keyboard layout of the stand-in: SDL keys to virtual-key codes and
// set-1 scan codes, and the characters TranslateMessage makes of them. The
// virtual key of a printable key follows the layout (SDL's key code); the scan
// code follows the key's position (SDL's scancode). Characters follow the US
// layout for shifted punctuation and digits.
#include <array>

#include "platform/win32/win32_internal.h"

namespace win32 {
namespace {

struct KeyEntry {
  SDL_Scancode scancode;
  BYTE virtualKey;
  BYTE scanCode;
  bool extended;
};

// Keys whose virtual key does not come from a printable key code.
constexpr KeyEntry kKeys[] = {
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, false},
    {SDL_SCANCODE_TAB, VK_TAB, 0x0F, false},
    {SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, false},
    {SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, false},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, false},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, false},
    {SDL_SCANCODE_LALT, VK_MENU, 0x38, false},
    {SDL_SCANCODE_SPACE, VK_SPACE, 0x39, false},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, false},
    {SDL_SCANCODE_F1, VK_F1, 0x3B, false},
    {SDL_SCANCODE_F2, VK_F2, 0x3C, false},
    {SDL_SCANCODE_F3, VK_F3, 0x3D, false},
    {SDL_SCANCODE_F4, VK_F4, 0x3E, false},
    {SDL_SCANCODE_F5, VK_F5, 0x3F, false},
    {SDL_SCANCODE_F6, VK_F6, 0x40, false},
    {SDL_SCANCODE_F7, VK_F7, 0x41, false},
    {SDL_SCANCODE_F8, VK_F8, 0x42, false},
    {SDL_SCANCODE_F9, VK_F9, 0x43, false},
    {SDL_SCANCODE_F10, VK_F10, 0x44, false},
    {SDL_SCANCODE_F11, VK_F11, 0x57, false},
    {SDL_SCANCODE_F12, VK_F12, 0x58, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, true},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46, false},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, false},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A, false},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E, false},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true},
    {SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, true},
    {SDL_SCANCODE_RALT, VK_MENU, 0x38, true},
    {SDL_SCANCODE_HOME, VK_HOME, 0x47, true},
    {SDL_SCANCODE_UP, VK_UP, 0x48, true},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x49, true},
    {SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true},
    {SDL_SCANCODE_END, VK_END, 0x4F, true},
    {SDL_SCANCODE_DOWN, VK_DOWN, 0x50, true},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true},
    {SDL_SCANCODE_INSERT, VK_INSERT, 0x52, true},
    {SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true},
    {SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, true},
    {SDL_SCANCODE_RGUI, VK_RWIN, 0x5C, true},
    {SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, true},
};

// The keypad's digits and point: a digit with Num Lock on, a movement key with it off.
struct KeypadEntry {
  SDL_Scancode scancode;
  BYTE numberKey;
  BYTE movementKey;
  BYTE scanCode;
};
constexpr KeypadEntry kKeypad[] = {
    {SDL_SCANCODE_KP_7, VK_NUMPAD7, VK_HOME, 0x47},   {SDL_SCANCODE_KP_8, VK_NUMPAD8, VK_UP, 0x48},
    {SDL_SCANCODE_KP_9, VK_NUMPAD9, VK_PRIOR, 0x49},  {SDL_SCANCODE_KP_4, VK_NUMPAD4, VK_LEFT, 0x4B},
    {SDL_SCANCODE_KP_5, VK_NUMPAD5, VK_CLEAR, 0x4C},  {SDL_SCANCODE_KP_6, VK_NUMPAD6, VK_RIGHT, 0x4D},
    {SDL_SCANCODE_KP_1, VK_NUMPAD1, VK_END, 0x4F},    {SDL_SCANCODE_KP_2, VK_NUMPAD2, VK_DOWN, 0x50},
    {SDL_SCANCODE_KP_3, VK_NUMPAD3, VK_NEXT, 0x51},   {SDL_SCANCODE_KP_0, VK_NUMPAD0, VK_INSERT, 0x52},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, VK_DELETE, 0x53},
};

// Set-1 scan codes of the printable keys, by position.
struct PositionEntry {
  SDL_Scancode scancode;
  BYTE scanCode;
};
constexpr PositionEntry kPositions[] = {
    {SDL_SCANCODE_1, 0x02},          {SDL_SCANCODE_2, 0x03},         {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},          {SDL_SCANCODE_5, 0x06},         {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},          {SDL_SCANCODE_8, 0x09},         {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},          {SDL_SCANCODE_MINUS, 0x0C},     {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_Q, 0x10},          {SDL_SCANCODE_W, 0x11},         {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},          {SDL_SCANCODE_T, 0x14},         {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},          {SDL_SCANCODE_I, 0x17},         {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},          {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_A, 0x1E},          {SDL_SCANCODE_S, 0x1F},         {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},          {SDL_SCANCODE_G, 0x22},         {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},          {SDL_SCANCODE_K, 0x25},         {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},  {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_BACKSLASH, 0x2B},  {SDL_SCANCODE_Z, 0x2C},         {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},          {SDL_SCANCODE_V, 0x2F},         {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},          {SDL_SCANCODE_M, 0x32},         {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},     {SDL_SCANCODE_SLASH, 0x35},     {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
};

struct ScancodeTable {
  std::array<KeyCode, SDL_NUM_SCANCODES> fixed{};
  std::array<BYTE, SDL_NUM_SCANCODES> position{};
  ScancodeTable() {
    for (const KeyEntry &k : kKeys) fixed[k.scancode] = {k.virtualKey, k.scanCode, k.extended};
    for (const PositionEntry &p : kPositions) position[p.scancode] = p.scanCode;
  }
};
const ScancodeTable kTable;

// The virtual key of a printable character of the layout, or 0.
BYTE VirtualKeyForCharacter(SDL_Keycode keycode) {
  if (keycode >= 'a' && keycode <= 'z') return (BYTE)(keycode - 'a' + 'A');
  if (keycode >= '0' && keycode <= '9') return (BYTE)keycode;
  switch (keycode) {
    case ';': return VK_OEM_1;
    case '=': return VK_OEM_PLUS;
    case ',': return VK_OEM_COMMA;
    case '-': return VK_OEM_MINUS;
    case '.': return VK_OEM_PERIOD;
    case '/': return VK_OEM_2;
    case '`': return VK_OEM_3;
    case '[': return VK_OEM_4;
    case '\\': return VK_OEM_5;
    case ']': return VK_OEM_6;
    case '\'': return VK_OEM_7;
    default: return 0;
  }
}

// Shifted and control characters of the punctuation keys; -1 for none.
struct PunctuationEntry {
  BYTE virtualKey;
  char plain, shifted;
  int control;
};
constexpr PunctuationEntry kPunctuation[] = {
    {VK_OEM_1, ';', ':', -1},    {VK_OEM_PLUS, '=', '+', -1},  {VK_OEM_COMMA, ',', '<', -1},
    {VK_OEM_MINUS, '-', '_', -1}, {VK_OEM_PERIOD, '.', '>', -1}, {VK_OEM_2, '/', '?', -1},
    {VK_OEM_3, '`', '~', -1},    {VK_OEM_4, '[', '{', 27},     {VK_OEM_5, '\\', '|', 28},
    {VK_OEM_6, ']', '}', 29},    {VK_OEM_7, '\'', '"', -1},
};

}  // namespace

KeyCode KeyCodeForSdlKey(SDL_Scancode scancode, SDL_Keycode keycode, bool numLock) {
  if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return {0, 0, false};
  for (const KeypadEntry &k : kKeypad) {
    if (k.scancode == scancode) return {numLock ? k.numberKey : k.movementKey, k.scanCode, false};
  }
  if (kTable.fixed[scancode].virtualKey != 0) return kTable.fixed[scancode];
  BYTE virtualKey = VirtualKeyForCharacter(keycode);
  return {virtualKey, kTable.position[scancode], false};
}

int CharacterForKey(UINT virtualKey, const KeyboardSnapshot &state) {
  bool control = state.control && !state.alt;  // Ctrl+Alt is AltGr, which gives no control character
  if (virtualKey >= 'A' && virtualKey <= 'Z') {
    if (state.control) return control ? (int)(virtualKey - 'A' + 1) : -1;
    bool upper = state.shift != state.capsLock;
    return (int)(upper ? virtualKey : virtualKey - 'A' + 'a');
  }
  if (virtualKey >= '0' && virtualKey <= '9') {
    if (state.control) return -1;
    return state.shift ? ")!@#$%^&*("[virtualKey - '0'] : (int)virtualKey;
  }
  if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD9) return (int)(virtualKey - VK_NUMPAD0 + '0');
  switch (virtualKey) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return control ? 10 : 13;
    case VK_BACK: return control ? 127 : 8;
    case VK_TAB: return state.control ? -1 : 9;
    case VK_ESCAPE: return 27;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    default: break;
  }
  for (const PunctuationEntry &p : kPunctuation) {
    if (p.virtualKey != virtualKey) continue;
    if (state.control) {
      if (!control) return -1;
      if (p.virtualKey == VK_OEM_MINUS && state.shift) return 31;
      return p.control;
    }
    return state.shift ? p.shifted : p.plain;
  }
  return -1;
}

}  // namespace win32
