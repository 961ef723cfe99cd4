// The 1.0 path of "lockstack/version.hpp", kept through 1.x; it goes in 2.0.
#pragma once
#include "lockstack/version.hpp"
