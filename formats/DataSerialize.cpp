#include "formats/DataSerialize.h"

#include <cstring>

namespace {

template <unsigned N, class T>
void Write(DataWriter& out, T value)
{
    out << LittleEndian<N>(value);
}

template <unsigned N, class T>
void Read(DataReader& in, T& value)
{
    in >> LittleEndian<N, T>(value);
}

}  // namespace

void DataSerialize(DataWriter& out, bool value) { DataSerialize(out, static_cast<unsigned char>(value ? 1 : 0)); }

void DataSerialize(DataReader& in, bool& value)
{
    unsigned char byte = 0;
    DataSerialize(in, byte);
    value = byte != 0;
}

void DataSerialize(DataWriter& out, unsigned char value) { out << ConstData(&value, &value + 1); }
void DataSerialize(DataReader& in, unsigned char& value) { in >> Data(&value, &value + 1); }
void DataSerialize(DataWriter& out, char16_t value) { Write<2>(out, value); }
void DataSerialize(DataReader& in, char16_t& value) { Read<2>(in, value); }
void DataSerialize(DataWriter& out, uint32_t value) { Write<4>(out, value); }
void DataSerialize(DataReader& in, uint32_t& value) { Read<4>(in, value); }
void DataSerialize(DataWriter& out, int32_t value) { Write<4>(out, static_cast<uint32_t>(value)); }

void DataSerialize(DataReader& in, int32_t& value)
{
    uint32_t bits = 0;
    Read<4>(in, bits);
    value = static_cast<int32_t>(bits);
}

void DataSerialize(DataWriter& out, unsigned long long value) { Write<8>(out, value); }
void DataSerialize(DataReader& in, unsigned long long& value) { Read<8>(in, value); }
void DataSerialize(DataWriter& out, long long value) { Write<8>(out, static_cast<unsigned long long>(value)); }

void DataSerialize(DataReader& in, long long& value)
{
    unsigned long long bits = 0;
    Read<8>(in, bits);
    value = static_cast<long long>(bits);
}

void DataSerialize(DataWriter& out, unsigned long value) { Write<8>(out, static_cast<unsigned long long>(value)); }

void DataSerialize(DataReader& in, unsigned long& value)
{
    unsigned long long bits = 0;
    Read<8>(in, bits);
    value = static_cast<unsigned long>(bits);
}

void DataSerialize(DataWriter& out, long value) { Write<8>(out, static_cast<unsigned long long>(value)); }

void DataSerialize(DataReader& in, long& value)
{
    unsigned long long bits = 0;
    Read<8>(in, bits);
    value = static_cast<long>(bits);
}

void DataSerialize(DataWriter& out, double value)
{
    static_assert(sizeof(double) == 8, "binary64");
    unsigned long long bits = 0;
    std::memcpy(&bits, &value, 8);
    Write<8>(out, bits);
}

void DataSerialize(DataReader& in, double& value)
{
    unsigned long long bits = 0;
    Read<8>(in, bits);
    std::memcpy(&value, &bits, 8);
}

void DataSerialize(DataWriter& out, Instant value) { DataSerialize(out, static_cast<long long>(value.Microseconds())); }

void DataSerialize(DataReader& in, Instant& value)
{
    long long us = 0;
    DataSerialize(in, us);
    value = Instant(us);
}

void DataSerialize(DataWriter& out, TimeInterval value)
{
    DataSerialize(out, static_cast<long long>(value.Microseconds()));
}

void DataSerialize(DataReader& in, TimeInterval& value)
{
    long long us = 0;
    DataSerialize(in, us);
    value = TimeInterval(us);
}

void DataSerialize(DataWriter& out, const TimeObject& value)
{
    DataSerialize(out, Instant(value));
    DataSerialize(out, value.zone.seconds);
}

void DataSerialize(DataReader& in, TimeObject& value)
{
    Instant instant;
    int32_t seconds = 0;
    DataSerialize(in, instant);
    DataSerialize(in, seconds);
    value = TimeObject(instant, TimeZone(seconds));
}

void DataSerialize(DataWriter& out, const DateRecord& value)
{
    DataSerialize(out, value.day);
    DataSerializeEnum(out, value.month);
    DataSerialize(out, value.year);
}

void DataSerialize(DataReader& in, DateRecord& value)
{
    DataSerialize(in, value.day);
    DataSerializeEnum(in, value.month);
    DataSerialize(in, value.year);
}

void DataSerialize(DataWriter& out, const TimeOfDay& value)
{
    const unsigned char bytes[3] = {value.hour, value.minute, value.second};
    out << ConstData(bytes, bytes + 3);
}

void DataSerialize(DataReader& in, TimeOfDay& value)
{
    unsigned char bytes[3];
    in >> Data(bytes, bytes + 3);
    value = TimeOfDay(bytes[0], bytes[1], bytes[2]);
}

void DataSerialize(DataWriter& out, DayOfWeek value) { DataSerializeEnum(out, value); }
void DataSerialize(DataReader& in, DayOfWeek& value) { DataSerializeEnum(in, value); }
void DataSerialize(DataWriter& out, Month value) { DataSerializeEnum(out, value); }
void DataSerialize(DataReader& in, Month& value) { DataSerializeEnum(in, value); }

namespace DataSerializeDetail {

void WriteCount(DataWriter& out, uint64_t count)
{
    if (count > 0xFFFFFFFFu)
        throw RequiredValueWouldOverflow();
    DataSerialize(out, static_cast<uint32_t>(count));
}

void RequireAvailable(DataReader& in, uint64_t count)
{
    if (const auto* memory = dynamic_cast<const ConstDataReader*>(&in)) {
        if (count > memory->Rest().Length())
            throw NoMoreData();
    }
}

void ReadCountedBytes(DataReader& in, uint32_t count, std::string& target)
{
    RequireAvailable(in, count);
    // Grow with what has arrived: a forged count costs at most twice the bytes really sent.
    constexpr size_t firstStep = 4096;
    std::string bytes;
    size_t done = 0;
    while (done < count) {
        const size_t step = std::min<size_t>(count - done, done < firstStep ? firstStep : done);
        bytes.resize(done + step);
        in >> Data(&bytes[done], step);
        done += step;
    }
    target.swap(bytes);
}

uint32_t ReadTextCount(DataReader& in)
{
    uint32_t count = 0;
    DataSerialize(in, count);
    if (count == 0xFFFFFFFFu)
        throw RequiredValueWouldOverflow();
    return count;
}

}  // namespace DataSerializeDetail

void DataSerialize(DataWriter& out, const std::string& value)
{
    DataSerializeDetail::WriteCount(out, value.size());
    out << ConstData(value.data(), value.size());
}

void DataSerialize(DataReader& in, std::string& value)
{
    const uint32_t n = DataSerializeDetail::ReadTextCount(in);
    DataSerializeDetail::ReadCountedBytes(in, n, value);
}

void DataSerialize(DataWriter& out, const URL& value) { DataSerialize(out, value.UTextWithFragment()); }

void DataSerialize(DataReader& in, URL& value)
{
    std::string text;
    DataSerialize(in, text);
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    value = URL(UStringRef<UTF8>(begin, begin + text.size()));
}

void DataSerialize(DataWriter& out, const std::vector<unsigned char>& value)
{
    DataSerializeDetail::WriteCount(out, value.size());
    out << ConstData(value.data(), value.size());
}

void DataSerialize(DataReader& in, std::vector<unsigned char>& value)
{
    uint32_t count = 0;
    DataSerialize(in, count);
    std::string bytes;
    DataSerializeDetail::ReadCountedBytes(in, count, bytes);
    value.assign(bytes.begin(), bytes.end());
}
