/*
 * Entry point: passes argc and argv to HushgateApp::main and returns its status.
 */
#include "HushgateApp.h"

int main(int argc, char** argv) {
    return HushgateApp::main(argc, argv);
}
