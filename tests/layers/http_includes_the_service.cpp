// Must not build: the HTTP server knows nothing of the service above it.
#include "service/services/ws_service.h"
