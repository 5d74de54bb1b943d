// Must not build: the services know nothing of the controllers that call
// them.
#include "service/controllers/controllers.h"
