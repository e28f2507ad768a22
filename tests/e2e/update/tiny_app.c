/* The "new release" in the end-to-end update tests: a real ELF program which, once its bytes 8 to
 * 10 carry the AppImage type-2 mark, is what an AppImage update package looks like. It writes its
 * arguments, one a line, to the file named by ZENTIK_E2E_OUT. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* out = getenv("ZENTIK_E2E_OUT");
  if (out == NULL) return 2;
  char part[4096];
  snprintf(part, sizeof part, "%s.part", out);
  FILE* file = fopen(part, "w");
  if (file == NULL) return 3;
  for (int i = 1; i < argc; ++i) fprintf(file, "%s\n", argv[i]);
  if (fclose(file) != 0) return 4;
  /* Whole or not at all, for the test that waits for it. */
  return rename(part, out) == 0 ? 0 : 5;
}
