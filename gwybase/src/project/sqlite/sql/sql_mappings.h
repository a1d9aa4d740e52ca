#pragma once
// Code mappings between the POS, the devices and the PMS; 0 in a mapping means any value.
#include <cstdint>
#include <string>

#include "project/sqlite/sql/sql_base.h"

class TSQLMappings : public TSQLBase {
public:
    explicit TSQLMappings(TSQLBase* master);

    // The device room of a PMS room, or the PMS room itself when it is not mapped.
    void GetDeviceRoom(const std::string& halvikRoom, xstring& deviceRoom);
    // The TAA of a device, else that of device 0; 0 when neither is mapped.
    uint32_t GetDeviceTAA(uint32_t device);
};
