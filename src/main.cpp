// Tarn Studio Installer: the process entry.
#include "app/run_installer.h"

int main() {
  tarn::run_installer();
}
