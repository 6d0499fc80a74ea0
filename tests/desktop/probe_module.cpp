// A module that says which of its copies it is.
#define STRINGIZE2(x) #x
#define STRINGIZE(x) STRINGIZE2(x)

extern "C" __attribute__((visibility("default"))) const char* ProbeWhere() { return STRINGIZE(PROBE_WHERE); }
