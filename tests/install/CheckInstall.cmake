# cmake -DBUILD_DIR=<build> -DPREFIX=<temporary prefix> -P CheckInstall.cmake
# Installs the built tree into PREFIX and checks what the desktop reads there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${output}")
endif()

find_program(validate desktop-file-validate REQUIRED)
set(entry ${PREFIX}/share/applications/io.tarnssh.tunnel.desktop)
execute_process(COMMAND ${validate} ${entry} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "error")
  message(FATAL_ERROR "desktop-file-validate refuses ${entry}: ${output}")
endif()

set(service ${PREFIX}/share/dbus-1/services/io.tarnssh.TarnTunnel.service)
file(STRINGS ${service} exec REGEX "^Exec=")
if(NOT exec STREQUAL "Exec=${PREFIX}/bin/tarn-tunnel")
  message(FATAL_ERROR "${service} runs '${exec}', not the installed ${PREFIX}/bin/tarn-tunnel")
endif()
foreach(program tarn-tunnel tarn-tunnel-helper io.tarnssh.openssh tarn-askpass)
  if(NOT EXISTS ${PREFIX}/bin/${program})
    message(FATAL_ERROR "${program} is not installed in ${PREFIX}/bin")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
