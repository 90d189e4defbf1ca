#pragma once
// Fixture of the layering test: the conversation store reaching into the catalogue stores.
#include "src/db/catalog/requests.h"
#include "src/db/conversations/fine.h"
