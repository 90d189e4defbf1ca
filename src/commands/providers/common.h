#pragma once
// The provider, model, preset and capabilities commands use the helpers shared by every command family.

#include "src/commands/common.h"
