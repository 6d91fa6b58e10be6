# Installation as a Linux plug-in, and the Debian package made from the same rules by CPack.
#
#   <prefix>/lib/vst3/Corvane Saturator.vst3                                   the VST3 bundle
#   <prefix>/lib/lv2/Corvane Saturator.lv2                                     the LV2 bundle
#   <prefix>/lib/lv2/Corvane Saturator Presets.lv2                             the LV2 factory presets
#   <prefix>/share/vst3/presets/Corvane Audio/Corvane Saturator/*.vstpreset    the VST3 factory presets
#   <prefix>/bin/corvane-render                                                the command-line host
#   <prefix>/share/doc/corvane-saturator/{copyright,changelog.gz}, <prefix>/share/man/man1/corvane-render.1.gz
#
# Hosts look for plug-ins in lib/vst3 and lib/lv2 of /usr and /usr/local (not in the multiarch
# library folder), so these paths are fixed rather than taken from GNUInstallDirs.
#
#   cmake --install build --prefix /usr/local          (default prefix; needs root)
#   cmake --install build --prefix "$HOME/scratch"     (any folder, no root)
#   cd build && cpack -G DEB                           (corvane-saturator_<version>_amd64.deb, prefix /usr)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "/usr/local" CACHE PATH "Installation prefix" FORCE)
endif()

set(corvane_artefacts "${CMAKE_BINARY_DIR}/source/CorvaneSaturator_artefacts/$<CONFIG>")
set(corvane_vst3_preset_dir "share/vst3/presets/Corvane Audio/Corvane Saturator")
set(corvane_doc_dir "share/doc/corvane-saturator")

install(DIRECTORY "${corvane_artefacts}/VST3/Corvane Saturator.vst3" DESTINATION lib/vst3)
install(DIRECTORY "${corvane_artefacts}/LV2/Corvane Saturator.lv2" DESTINATION lib/lv2)
install(DIRECTORY "${CORVANE_PRESETS_DIR}/lv2/${CORVANE_LV2_PRESET_BUNDLE}" DESTINATION lib/lv2)
install(DIRECTORY "${CORVANE_PRESETS_DIR}/vst3/" DESTINATION "${corvane_vst3_preset_dir}")
install(TARGETS corvane-render RUNTIME DESTINATION bin)

# The changelog and manual page are installed compressed, without a time stamp (gzip -9n), as
# Debian wants them.
find_program(CORVANE_GZIP gzip REQUIRED)
set(corvane_packaging_dir "${CMAKE_SOURCE_DIR}/packaging")
set(corvane_compressed_docs "${CMAKE_BINARY_DIR}/packaging")
foreach(document changelog corvane-render.1)
    add_custom_command(
        OUTPUT "${corvane_compressed_docs}/${document}.gz"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${corvane_compressed_docs}"
        COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh "${CORVANE_GZIP}" "${corvane_packaging_dir}/${document}"
                "${corvane_compressed_docs}/${document}.gz"
        DEPENDS "${corvane_packaging_dir}/${document}"
        VERBATIM)
endforeach()
add_custom_target(corvane_package_documents ALL
    DEPENDS "${corvane_compressed_docs}/changelog.gz" "${corvane_compressed_docs}/corvane-render.1.gz")
install(FILES "${corvane_packaging_dir}/copyright" "${corvane_compressed_docs}/changelog.gz" DESTINATION "${corvane_doc_dir}")
install(FILES "${corvane_compressed_docs}/corvane-render.1.gz" DESTINATION share/man/man1)

# The plug-in libraries sit inside bundle folders, which install(TARGETS ... ) cannot strip; they
# are stripped here like dh_strip does, when the install strips (cmake --install --strip, CPack).
find_program(CORVANE_STRIP NAMES "${CMAKE_STRIP}" strip)
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE corvane_plugin_libraries
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/vst3/Corvane Saturator.vst3/*.so\"
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/lv2/Corvane Saturator.lv2/*.so\")
        foreach(library IN LISTS corvane_plugin_libraries)
            execute_process(COMMAND \"${CORVANE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
                                    \"\${library}\" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")

# The changelog's newest entry names the version this tree builds.
file(STRINGS "${corvane_packaging_dir}/changelog" corvane_changelog_head LIMIT_COUNT 1)
if(NOT corvane_changelog_head MATCHES "^corvane-saturator \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with '${corvane_changelog_head}', not version ${PROJECT_VERSION}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-saturator)
set(CPACK_PACKAGE_VENDOR "Corvane Audio")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "saturation effect plug-in (VST3 and LV2)")
# The long description, in lines of at most 80 characters, as Debian wants it (CPack indents them).
set(CPACK_PACKAGE_DESCRIPTION [[
Corvane Saturator is a saturation effect for audio production with four
models: Lustre (bright, odd harmonics), Ember (warm, even harmonics), Flux
(magnetic, dense) and Velvet (rich, valve-like). Around the model sit an input
gain, switchable low and high cut filters (6, 12 or 24 dB/oct), a makeup gain
and a dry/wet mix. It reports a fixed latency of 110 samples at every rate and
setting.

This package installs the VST3 and LV2 plug-ins with ten factory presets in
the folders hosts search, and corvane-render, a command-line VST3 and LV2 host
for offline rendering, benchmarking and inspection of plug-ins.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # corvane-saturator_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvane Audio <packages@corvane-audio.invalid>"
    CACHE STRING "The Debian package's Maintainer field")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # Depends from the binaries' shared libraries
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
