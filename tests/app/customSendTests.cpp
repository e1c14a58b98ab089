// The custom send window over real loopback peers and the idle loop.
#include "appFixture.h"
