#include "res/texts.h"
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
using res_text::KTE_DIALOG_FONT;
constexpr int32_t KTE_DIALOG_FONT_POINTS = 9;

// Button labels (CP932).
using res_text::KTE_EDIT_LABEL;
using res_text::KTE_EXIT_LABEL;
