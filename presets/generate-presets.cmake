# Writes the factory presets from factory-presets.csv, in both formats, through the built plug-in:
#   OUTPUT_DIR/vst3/NAME.vstpreset                           (the VST3 SDK's preset file)
#   OUTPUT_DIR/lv2/Corvane Saturator Presets.lv2/SLUG.ttl    (LV2 presets as lilv saves them: the
#                                                            parameters' port values and the state;
#                                                            listed in the bundle's manifest.ttl)
# Each row's settings are set by their texts on a fresh instance with corvane-render, which then
# saves the instance's state as the preset, so both formats hold exactly what the row says.
#
# cmake -DTABLE=factory-presets.csv -DRENDER=corvane-render -DVST3_BUNDLE=... -DLV2_BUNDLE=...
#       -DLV2_URI=urn:corvane:saturator -DOUTPUT_DIR=... -P generate-presets.cmake
cmake_minimum_required(VERSION 3.22) # run with -P: the policies of the project
foreach(variable TABLE RENDER VST3_BUNDLE LV2_BUNDLE LV2_URI OUTPUT_DIR)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "generate-presets.cmake needs -D${variable}=...")
    endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/presets.cmake")
corvane_read_presets("${TABLE}" names slugs settings)

set(vst3_dir "${OUTPUT_DIR}/vst3")
set(lv2_bundle "${OUTPUT_DIR}/lv2/${CORVANE_LV2_PRESET_BUNDLE}")
file(REMOVE_RECURSE "${vst3_dir}" "${lv2_bundle}") # lilv adds to an existing manifest
file(MAKE_DIRECTORY "${vst3_dir}" "${lv2_bundle}")
# The built LV2 bundle, with HOME in a scratch folder: a copy installed in ~/.lv2 cannot stand in
# for it (corvane-render refuses a bundle that an installed one with the same URI shadows).
set(scratch_home "${OUTPUT_DIR}/home")
file(MAKE_DIRECTORY "${scratch_home}")

list(LENGTH names count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    list(GET names ${i} name)
    list(GET slugs ${i} slug)
    list(GET settings ${i} row)
    string(REPLACE "|" ";" set_arguments "${row}")

    execute_process(
        COMMAND "${RENDER}" "${VST3_BUNDLE}" ${set_arguments} --save-preset "${vst3_dir}/${name}.vstpreset"
        RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "VST3 preset '${name}': ${error}")
    endif()

    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env "HOME=${scratch_home}" "${RENDER}" "${LV2_BUNDLE}" ${set_arguments}
                --save-preset "${lv2_bundle}/${slug}.ttl" --preset-name "${name}" --preset-uri "${LV2_URI}:preset:${slug}"
        RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "LV2 preset '${name}': ${error}")
    endif()
    # lilv lists every control input port; a preset sets the parameters only, not the host's
    # bypass (lv2:enabled) or its free-wheeling flag.
    file(READ "${lv2_bundle}/${slug}.ttl" preset)
    string(REGEX REPLACE "\\[[ \t\n]*lv2:symbol \"(enabled|freeWheeling)\" ;[ \t\n]*pset:value [-+.0-9eE]+[ \t\n]*\\] , " ""
           preset "${preset}")
    if(preset MATCHES "lv2:symbol \"(enabled|freeWheeling)\"")
        message(FATAL_ERROR "LV2 preset '${name}': its ${CMAKE_MATCH_1} port value is still listed")
    endif()
    file(WRITE "${lv2_bundle}/${slug}.ttl" "${preset}")
endforeach()
file(REMOVE_RECURSE "${scratch_home}")
