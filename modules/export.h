// Marks the entries a codec module exports; everything else stays hidden.
#pragma once

#define KT_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
