// The error dialog IDD_KTE: a modal box with a read-only, scrolling text,
// an edit button that opens the failing script line in the text editor
// (the dialog stays open) and an exit button that closes it.
#pragma once

#include <cstdint>

enum : int32_t {
  IDD_KTE = 101,
  IDC_KTE_TEXT = 1032,  // read-only multi-line edit, vertical scroll bar
  IDC_KTE_EDIT = 1033,  // "編集(&E)"
  IDC_KTE_EXIT = 1034,  // "終了(&X)"
};

// Layout in dialog units and the font, as the dialog was designed.
constexpr int32_t KTE_DIALOG_WIDTH = 198;
constexpr int32_t KTE_DIALOG_HEIGHT = 185;
constexpr const char KTE_DIALOG_FONT[] = "\x82\x6c\x82\x72 \x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";  // ＭＳ Ｐゴシック
constexpr int32_t KTE_DIALOG_FONT_POINTS = 9;

// Button labels (CP932).
constexpr const char KTE_EDIT_LABEL[] = "\x95\xd2\x8f\x57(&E)";  // 編集(&E)
constexpr const char KTE_EXIT_LABEL[] = "\x8f\x49\x97\xb9(&X)";  // 終了(&X)
