# Checked builds, each in a build folder of its own:
#   -DVALDRIN_SANITIZE=ON  the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer (any compiler).
#   -DVALDRIN_FUZZ=ON      the libFuzzer targets in fuzz/ (clang only), also with both sanitizers.
#   -DVALDRIN_TSAN=ON      ThreadSanitizer, for the engine's own tests (target engine_unit_tests); the preloaded
#                          lock shim of tests/support/tsan lets it see GLib's and Qt's hand-offs.
# The run-time options (halt on error, leak check, suppressions) are set by scripts/test.
option(VALDRIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VALDRIN_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(VALDRIN_TSAN "Build with ThreadSanitizer" OFF)

if(VALDRIN_TSAN AND (VALDRIN_SANITIZE OR VALDRIN_FUZZ))
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: use a build folder of its own")
endif()
# Checked builds optimise less and keep only line tables: a report still names function, file and line, and
# these builds compile in about 60 % of the time (-O1 is also what the sanitizers' own guides advise).
if(VALDRIN_SANITIZE OR VALDRIN_FUZZ OR VALDRIN_TSAN)
    add_compile_options(-O1 -g1)
endif()
if(VALDRIN_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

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

# A sanitized build runs several times slower: ctest's limits on whole test programs are multiplied by this
# where a program's own waits fill most of its limit (the media tests).
set(VALDRIN_TEST_TIMEOUT_FACTOR 1)
if(VALDRIN_SANITIZE OR VALDRIN_TSAN)
    set(VALDRIN_TEST_TIMEOUT_FACTOR 3)
endif()
