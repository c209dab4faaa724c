# Checks the dynamic symbols that libZorvex defines: every one is a member
# of CEEP, one of the exported free functions, or the C++ library's own
# template code, or a device function (C linkage, a plain Zorvex name); the
# free functions and the device functions are all there.
execute_process(COMMAND nm -D -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(allowed "^(Zorvex[A-Za-z0-9_]+$|CEEP::|Hex2Bin\\(|ReadMainCode\\(|WriteLogWCS\\(|WriteLogMBS\\(|WriteLogTCS\\(|std::|__gnu_cxx::|_init$|_fini$|typeinfo|vtable for std|void std::|char\\* std::|.* std::)")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" name "${line}")
  if(name STREQUAL "")
    continue()
  endif()
  if(NOT name MATCHES "${allowed}")
    message(SEND_ERROR "exported but not ours to export: ${name}")
  endif()
endforeach()
foreach(required "Hex2Bin(" "ReadMainCode(" "WriteLogWCS(" "WriteLogMBS(" "WriteLogTCS(" "CEEP::CEEP()"
                 "CEEP::LoadEEP(char16_t const*" "CEEP::GetErrMsg"
                 " ZorvexInit\n" " ZorvexExit\n" " ZorvexEnumDevicePhysical\n"
                 " ZorvexCloseDevicePhysical\n" " ZorvexCloseDevice\n" " ZorvexForceDriveEnumDevice\n"
                 " ZorvexForceEnumDevice\n" " ZorvexEnumDeviceType\n" " ZorvexSafetyRemovePhysical\n"
                 " ZorvexSafetyRemove\n" " ZorvexForceScanHardwareChanges\n"
                 " ZorvexDeviceSoftResetPhysical\n" " ZorvexDeviceSoftReset\n"
                 " ZorvexGetChipInfoPhysical\n" " ZorvexGetChipInfo\n"
                 " ZorvexGetChipInfoDataPhysical\n" " ZorvexGetChipInfoData\n"
                 " ZorvexGetInstanceIDPhysical\n" " ZorvexGetInstanceID\n" " ZorvexInquiryPhysical\n"
                 " ZorvexInquiry\n" " ZorvexGetCustomerVidPidPhysical\n" " ZorvexGetCustomerVidPid\n"
                 " ZorvexGetUsbPortInfoPhysical\n" " ZorvexGetUsbPortInfo\n" " ZorvexGetIndexLetter\n"
                 " ZorvexGetDriveList\n"
# Configuration memory, firmware, image update and descriptors.
                 " ZorvexChipLockPhysical\n" " ZorvexChipLock\n" " ZorvexChipLockCheckPhysical\n"
                 " ZorvexChipLockCheck\n" " ZorvexEraseChipPhysical\n" " ZorvexEraseChip\n"
                 " ZorvexEraseFirmwarePhysical\n" " ZorvexEraseFirmware\n"
                 " ZorvexReadFirmwarePhysical\n" " ZorvexReadFirmware\n"
                 " ZorvexWriteFirmwarePhysical\n" " ZorvexWriteFirmware\n"
                 " ZorvexEepromReadPhysical\n" " ZorvexEepromRead\n" " ZorvexEraseSectorPhysical\n"
                 " ZorvexEraseSector\n" " ZorvexReadDirectPhysical\n" " ZorvexReadDirect\n"
                 " ZorvexWriteSectorPhysical\n" " ZorvexWriteSector\n"
                 " ZorvexEepromWritePhysical\n" " ZorvexEepromWrite\n"
                 " ZorvexWriteDirectPhysical\n" " ZorvexWriteDirect\n" " ZorvexGetChipIDPhysical\n"
                 " ZorvexGetChipID\n" " ZorvexReadEep60KPhysical\n" " ZorvexReadEep60K\n"
                 " ZorvexWriteEep60KPhysical\n" " ZorvexWriteEep60K\n" " ZorvexUpdateEepPhysical\n"
                 " ZorvexUpdateEep\n" " ZorvexGetEepInfoWchar\n" " ZorvexReadEepSnWcharPhysical\n"
                 " ZorvexReadEepSnWchar\n" " ZorvexReadEepProductDescriptorWcharPhysical\n"
                 " ZorvexReadEepProductDescriptorWchar\n"
                 " ZorvexReadEepVendorDescriptorWcharPhysical\n"
                 " ZorvexReadEepVendorDescriptorWchar\n" " ZorvexWriteEepSnWcharPhysical\n"
                 " ZorvexWriteEepSnWchar\n" " ZorvexWriteEepProductDescriptorWcharPhysical\n"
                 " ZorvexWriteEepProductDescriptorWchar\n"
                 " ZorvexWriteEepVendorDescriptorWcharPhysical\n"
                 " ZorvexWriteEepVendorDescriptorWchar\n"
                 " ZorvexReadEepFirmWareVersionWcharPhysical\n"
                 " ZorvexReadEepFirmWareVersionWchar\n"
# Disk tests, partition, format, GPIO and LEDs.
                 " ZorvexReadWriteSectorTestPhysical\n" " ZorvexReadWriteSectorTest\n"
                 " ZorvexReadWriteTestPhysical\n" " ZorvexReadWriteTest\n"
                 " ZorvexSetGPIOPhysical\n" " ZorvexSetGPIO\n" " ZorvexGetGPIOPhysical\n"
                 " ZorvexGetGPIO\n" " ZorvexSetGPIOPhysicalVelmo\n" " ZorvexGetGPIOPhysicalVelmo\n"
                 " ZorvexGPIOSendDiskSize\n" " ZorvexDisplayLedLight\n"
                 " ZorvexDisplayLedLight2Port\n" " ZorvexDisplay8LedLight\n"
                 " ZorvexWriteVendorPartitionPhysical\n" " ZorvexWriteVendorPartition\n"
                 " ZorvexFormatPartition\n")
  string(FIND "${symbols}" "${required}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "not exported: ${required}")
  endif()
endforeach()
