# Steinberg's VST3 SDK hosting classes, from the SDK the validator is built from (scripts/setup.sh),
# for a small VST3 host in tests and benchmarks (tests/support/Vst3Host.h).
# Sets CORVANE_HAVE_VST3_SDK and defines corvane_use_vst3_sdk(target).
get_filename_component(corvane_vst3_sdk_build "${CORVANE_VST3_VALIDATOR}/../../.." ABSOLUTE)
get_filename_component(corvane_vst3_sdk "${corvane_vst3_sdk_build}/../src" ABSOLUTE)
set(corvane_vst3_sdk_libraries "${corvane_vst3_sdk_build}/lib/Release")
if(EXISTS "${corvane_vst3_sdk_libraries}/libsdk_hosting.a")
    set(CORVANE_HAVE_VST3_SDK ON)
else()
    set(CORVANE_HAVE_VST3_SDK OFF)
endif()

function(corvane_use_vst3_sdk target)
    target_sources(${target} PRIVATE
        "${corvane_vst3_sdk}/public.sdk/source/vst/hosting/module_linux.cpp"
        "${corvane_vst3_sdk}/public.sdk/source/common/memorystream.cpp")
    target_include_directories(${target} PRIVATE "${corvane_vst3_sdk}" "${CMAKE_SOURCE_DIR}/tests")
    target_compile_definitions(${target} PRIVATE RELEASE=1 CORVANE_VST3_BUNDLE="${CORVANE_VST3_BUNDLE}")
    target_link_libraries(${target} PRIVATE
        "${corvane_vst3_sdk_libraries}/libsdk_hosting.a" "${corvane_vst3_sdk_libraries}/libsdk_common.a"
        "${corvane_vst3_sdk_libraries}/libbase.a" "${corvane_vst3_sdk_libraries}/libpluginterfaces.a" dl pthread)
    add_dependencies(${target} CorvaneSaturator_VST3)
endfunction()
