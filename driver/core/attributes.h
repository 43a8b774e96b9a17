// Environment, connection and statement attributes.
#pragma once

#include <cstdint>

struct ConnAttrs {
};

struct StmtAttrs {
};
