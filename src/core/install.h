// One whole installation of the latest release, and starting the product.
#pragma once

#include "core/error.h"

namespace tarn {

namespace host {
class AppHandle;
}

// Fetches the manifest, downloads and verifies the setup program, runs it and,
// when `launch` is set, starts the product. Progress goes to `app` as
// "install://progress" events. The page is shown the error's whole chain.
Status install(host::AppHandle& app, bool launch);

// Starts the installed product without arguments and without waiting for it.
// The error is the system error text.
Status launch_app();

}  // namespace tarn
