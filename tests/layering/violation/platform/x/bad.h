#pragma once
// Fixture of the layering test: the platform layer reaching into the application.
#include "src/app/entry.h"
