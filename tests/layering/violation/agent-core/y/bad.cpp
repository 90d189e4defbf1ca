// Fixture of the layering test: agent-core reaching into the application.
#  include <src/db/sqlite/db.h>
#include "agent-core/fine.h"
