#include "vestrilo/shell/assets.hpp"
