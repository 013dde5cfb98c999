# Checked builds, each in a build folder of its own:
#   -DVALDRIN_SANITIZE=ON  the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer (any compiler).
#   -DVALDRIN_FUZZ=ON      the libFuzzer targets in fuzz/ (clang only), also with both sanitizers.
# The run-time options (halt on error, leak check, suppressions) are set by scripts/test.
option(VALDRIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VALDRIN_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(VALDRIN_SANITIZE OR VALDRIN_FUZZ)
    # Every fault stops the program: a report that scrolls past in a passing test would be missed.
    set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    if(VALDRIN_FUZZ)
        if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            message(FATAL_ERROR "VALDRIN_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
        endif()
        # Coverage for the fuzzer in all our code; the fuzz targets add the fuzzer's own main.
        list(APPEND sanitizer_flags -fsanitize=fuzzer-no-link)
    endif()
    add_compile_options(${sanitizer_flags})
    add_link_options(-fsanitize=address,undefined)
endif()
