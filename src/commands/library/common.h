#pragma once
// The library and settings commands use the helpers shared by every command family.

#include "src/commands/common.h"
