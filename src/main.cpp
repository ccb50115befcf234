// Process entry of the quillarbor executable.
#include <cstdio>

int main() {
  std::puts("quillarbor core");
  return 0;
}
