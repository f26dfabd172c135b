# One set of warning options, shared by every target through hushgate::warnings.
add_library(hushgate_warnings INTERFACE)
add_library(hushgate::warnings ALIAS hushgate_warnings)
target_compile_options(hushgate_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wimplicit-fallthrough -Wcast-align -Wnull-dereference)
if(HUSHGATE_WERROR)
    target_compile_options(hushgate_warnings INTERFACE -Werror)
endif()
