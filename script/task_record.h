// The task record and its frames are defined with the other script records;
// the object trees include this name.
#pragma once

#include "script/task.h"
