#pragma once
// The process entry of the app: prepares the engine's platform object and hands the process
// to UIKit with "AppDelegate" as the application delegate class. The host program sets up
// the environment (bundle, home, clock) and then calls appMain.

int appMain(int argc, char** argv);
