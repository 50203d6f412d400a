#include "main/main.h"

bool IS_WORKER = false;

namespace main {
void main() {}
}  // namespace main
