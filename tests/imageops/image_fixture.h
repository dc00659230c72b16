// Layers with random pictures for the image-operation tests, and their
// conversion to and from the reference model's images.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "image_ref.h"
#include "layer/layer.h"
#include "support/layer_fixture.h"

struct TreeNode;

// A leaf W0/<name> of w x h pixels, each random (alpha random too, or 0xFF
// when `opaque`), with the has-alpha flag given.
TreeNode* RandomLayer(const char* name, int32_t w, int32_t h, std::mt19937& rng, bool hasAlpha, bool opaque = false);
// A leaf W0/<name> with no pixels (width and height 1).
TreeNode* BareLayer(const char* name);
iref::Image ImageOf(const TreeNode* node);
void SetImage(TreeNode* node, const iref::Image& image);
LayerRecord* Rec(const TreeNode* node);
// The first differing pixel as text, or "" when equal.
std::string Difference(const iref::Image& got, const iref::Image& want);
