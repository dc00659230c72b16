#include "tests/emote/double/double_draw.h"

void DrawDoublePlayer(const DoublePlayer&, void*) {}
