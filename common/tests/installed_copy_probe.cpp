// Exit code 1 when this copy counts as installed, 0 when not.
#include "common/elevation.h"

int main() { return ombrix::update::isInstalledCopy() ? 1 : 0; }
