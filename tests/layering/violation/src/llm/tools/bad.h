#pragma once
// Fixture of the layering test: the agent runtime reaching up into the command handlers, and
// into a folder the layer order does not know.
#include "src/db/catalog/records.h"
#include "src/commands/chat/chat.h"
#include "src/weather/forecast.h"
