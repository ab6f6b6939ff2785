// For tests only: the installer itself never includes this header, and no
// environment variable or option leads to it.
#pragma once

#include <string>

namespace tarn {

// Trusts the PEM certificates in `pem` in addition to the embedded root set,
// for every request made afterwards in this process. An empty text removes
// them again. Tests use it to trust the certificate authority they make.
void set_extra_trust_anchors_for_testing(std::string pem);

}  // namespace tarn
