// The Last-error message: one process-wide text naming the step that failed last.
// Every failing step of the export road sets it just before it reports failure;
// only the Export command reads it.
#pragma once

#include <string>

void SetLastErrorMessage(const char* message);
std::string GetLastErrorMessage();
