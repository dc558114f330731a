#include "tests/movie/player_fixture.h"
