#pragma once

// libjbig2dec's header, made safe for C++: it defines `inline` away whenever no macro of that
// name exists, which in C++ is always.
#include <cstdint>
extern "C" {
#include <jbig2.h>
}
#undef inline
