// The reference of the start-up figure (cmdline_measure.cpp): a program that
// does nothing, linked against the C library and the project's own shared
// libraries, as kiv_tool is.
int main() { return 0; }
