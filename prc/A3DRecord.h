// Preparing a record the way every Get of the 3D library expects it.
#pragma once

#include <cstring>

#include "A3DInterface.h"

// Zeroes the record and puts its size in the leading field.
template <typename Record>
void PrepareA3DRecord(Record& record) {
  std::memset(&record, 0, sizeof(record));
  record.m_usStructSize = static_cast<A3DUns16>(sizeof(record));
}
