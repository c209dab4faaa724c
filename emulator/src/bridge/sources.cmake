# The emulated bridge, its flash parts, the other disks discovery meets and
# the default bench.
target_sources(TavrixEmulator PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ata_drive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ata_smart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ata_tunnel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/boot_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_chip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_disk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_medium.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_opcodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_sat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_security.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_security_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chip_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpio_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/latency.cpp
  ${CMAKE_CURRENT_LIST_DIR}/other_disks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pemb_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raid_pair.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spi_flash.cpp
)
target_link_libraries(TavrixEmulator PUBLIC ZorvexWire)
