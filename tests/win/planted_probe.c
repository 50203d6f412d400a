/* A library put beside win_tests.exe, as a planted DLL would lie beside a downloaded program. */
__declspec(dllexport) int quorvane_planted_probe(void) { return 1; }
