/*
 * Builds the packages, pages and images that the hardening tests feed to the host, runs the host
 * on them and reads back what it sent. A test takes the example job as a PackageBuilder, swaps in
 * markup or PNGs made here, and may then falsify sizes in the written zip. ConvertWithHost puts
 * the bytes in a folder and leaves out.xps there, which SentPageOf then opens, so the two must be
 * given the same folder and called in that order.
 */
#include "HostileJobs.h"

#include <zlib.h>

#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "TestSupport.h"

namespace qvtest {

namespace fs = std::filesystem;

namespace {

const fs::path kExample = fs::path(QV_EXAMPLES_DIR) / "job.xps";

// Appends the highest byte first, as PNG requires: 65536 becomes 00 01 00 00.
void PutBig32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// Overwrites four bytes in place, lowest first as zip headers store them, so the string keeps its
// length and later offsets stay valid. 1 << 30 becomes 00 00 00 40. The caller must make sure that
// at + 4 lies within the string.
void PutLittle32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint16_t Little16(const std::string& bytes, std::size_t at)
{
    // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended and
    // spoiling the other half. The shift binds tighter than the or, so it applies to the second
    // byte alone.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                  << 8);
}

void PngChunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts the data alone, while the checksum below covers the four type letters as
    // well.
    PutBig32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    PutBig32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

PackageBuilder ExamplePackage()
{
    PackageContents contents = ReadPackage(kExample);
    PackageBuilder builder;
    for (const std::string& name : contents.names) {
        // Items are added in the order the example lists them, so an unedited copy keeps that
        // order.
        builder.Add(name, contents.bytes.at(name));
    }
    return builder;
}

// Reads the example package again on each call, and throws when it holds no such item.
std::string ExampleItem(const std::string& item) { return ReadPackage(kExample).bytes.at(item); }

namespace {

// Takes two sizes: width and height decide the rows really stored, the claimed ones go into the
// header. They differ just for PngClaimingSize.
std::string Png(std::uint32_t width, std::uint32_t height, PngColour colour, std::uint32_t claimedWidth,
                std::uint32_t claimedHeight)
{
    const std::size_t channels = colour == PngColour::Grey ? 1 : 3;
    std::string raw;
    // Each row has one filter byte before its samples, so a grey image of 3000 by 2000 needs 3001
    // * 2000 = 6002000 bytes.
    raw.reserve((width * channels + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back('\0');  // no row filter
        for (std::uint32_t x = 0; x < width * channels; ++x) {
            // A fixed pattern that varies along and across the rows, so the image is not flat and
            // is the same on every run. Here x counts samples, not pixels.
            raw.push_back(static_cast<char>((x * 7 + y * 13) & 0xFF));
        }
    }
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size()) != Z_OK) {
        throw std::runtime_error("cannot compress the image");
    }
    // compress has set packedSize to the bytes it really used; the rest of the worst-case buffer
    // must not end up in the IDAT chunk.
    packed.resize(packedSize);

    std::string header;
    PutBig32(header, claimedWidth);
    PutBig32(header, claimedHeight);
    header.push_back(8);                                  // bits per sample
    header.push_back(colour == PngColour::Grey ? 0 : 2);  // colour type
    header += std::string(3, '\0');                       // deflate, adaptive filters, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", packed);
    PngChunk(png, "IEND", "");
    return png;
}

}  // namespace

std::string MakePng(std::uint32_t width, std::uint32_t height, PngColour colour)
{
    return Png(width, height, colour, width, height);
}

std::string PngClaimingSize(std::uint32_t width, std::uint32_t height)
{
    // Stores a single pixel, four raw bytes, whatever size is claimed, so the test needs no memory
    // for the huge image.
    return Png(1, 1, PngColour::Rgb, width, height);
}

std::string FixedPage(const std::string& body)
{
    // The page is 816 by 1056 units of 1/96 inch, which is 8.5 by 11 inches. The body goes in
    // unescaped and unchecked, which lets cases pass broken markup.
    return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
           "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" "
           "Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">" +
           body + "</FixedPage>";
}

std::string ImagePath(const std::string& imageSource, int pixelsWide, int pixelsHigh, double wide, double high)
{
    std::ostringstream out;
    // The rectangle and the Viewport have the same size, so the Viewbox, given in pixels, fills
    // the path exactly once.
    out << "<Path Data=\"M 0,0 L " << wide << ",0 L " << wide << "," << high << " L 0," << high
        << " Z\"><Path.Fill><ImageBrush ImageSource=\"" << imageSource << "\" Viewbox=\"0,0," << pixelsWide << ","
        << pixelsHigh << "\" ViewboxUnits=\"Absolute\" Viewport=\"0,0," << wide << "," << high
        << "\" ViewportUnits=\"Absolute\" TileMode=\"None\"/></Path.Fill></Path>";
    return out.str();
}

std::string RequiredResources(const std::vector<std::string>& targets)
{
    std::string xml = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    int id = 0;
    for (const std::string& target : targets) {
        // The counter makes the ids R0, R1 and so on, since they have to be unique within one
        // relationships part.
        xml += "<Relationship Id=\"R" + std::to_string(id++) +
               "\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" Target=\"" + target + "\"/>";
    }
    return xml + "</Relationships>";
}

// Changes the declared size of an item in both places a zip keeps it, the local header and the
// central directory, and leaves the compressed data alone. Readers may trust either place.
void DeclareInflatedSize(std::string& zip, const std::string& item, std::uint32_t bytes)
{
    const std::string local("PK\x03\x04", 4);
    const std::string central("PK\x01\x02", 4);
    bool found = false;
    for (std::size_t at = zip.find(local); at != std::string::npos; at = zip.find(local, at + 4)) {
        // The signature can also turn up inside compressed data, so the name at offset 30 has to
        // match too. Comparing its stored length as well rules out longer names that merely begin
        // with item.
        if (zip.compare(at + 30, item.size(), item) == 0 && Little16(zip, at + 26) == item.size()) {
            PutLittle32(zip, at + 22, bytes);
            found = true;
        }
    }
    for (std::size_t at = zip.find(central); at != std::string::npos; at = zip.find(central, at + 4)) {
        // The central directory entry has a longer fixed part, so the name, its length and the
        // size sit at other offsets than in the local header.
        if (zip.compare(at + 46, item.size(), item) == 0 && Little16(zip, at + 28) == item.size()) {
            PutLittle32(zip, at + 24, bytes);
            found = found && true;
        }
    }
    if (!found) {
        throw std::runtime_error("no zip item " + item);
    }
}

HostRun ConvertWithHost(const fs::path& folder, const std::string& package, const std::vector<std::string>& arguments)
{
    const fs::path input = folder / "in.xps";
    const fs::path output = folder / "out.xps";
    const fs::path report = folder / "report.json";
    WriteFile(input, package);
    // Results of an earlier run in the same folder have to go first, or outputWritten and the
    // report could describe that run.
    fs::remove(output);
    fs::remove(report);
    std::vector<std::string> all = {"convert", input.string(), "-o",           output.string(),
                                    "--quiet", "--report",     report.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    RunResult run = RunHost(all);
    HostRun result;
    result.exitCode = run.exitCode;
    result.err = run.err;
    result.outputWritten = fs::exists(output);
    if (fs::exists(report)) {
        result.report = ReadFile(report);
    }
    return result;
}

SentPage SentPageOf(const fs::path& folder, const fs::path& sourcePackage, int position)
{
    const PackageContents input = ReadPackage(sourcePackage);
    const PackageContents output = ReadPackage(folder / "out.xps");
    // A name without a slash comes back whole, because npos + 1 wraps round to 0.
    auto baseName = [](const std::string& name) { return name.substr(name.find_last_of('/') + 1); };
    std::set<std::string> inputNames;
    for (const std::string& name : input.names) {
        inputNames.insert(baseName(name));
    }
    std::string document;
    std::string folderOfDocument;
    for (const std::string& name : output.names) {
        if (name.ends_with(".fdoc")) {
            document = output.bytes.at(name);
            // The slash is kept so that a relative page source can be appended directly.
            folderOfDocument = name.substr(0, name.find_last_of('/') + 1);
        }
    }
    const std::regex source("<PageContent[^>]* Source=\"([^\"]*)\"");
    SentPage sent;
    int index = 0;
    for (auto it = std::sregex_iterator(document.begin(), document.end(), source); it != std::sregex_iterator(); ++it) {
        // Pages count from 1 in the order of the output's document, not in the order of the zip
        // items.
        if (++index == position) {
            const std::string target = (*it)[1].str();
            // Pages/1.fpage in Documents/1/FixedDocument.fdoc becomes Documents/1/Pages/1.fpage,
            // while a source with a leading slash just loses it, as item names have none.
            sent.name = target.starts_with("/") ? target.substr(1) : folderOfDocument + target;
        }
    }
    if (sent.name.empty() || !output.Has(sent.name)) {
        throw std::runtime_error("the output has no page " + std::to_string(position));
    }
    // A page counts as rewritten by the mark in its part name; its markup is not compared with the
    // input.
    sent.rewritten = sent.name.find("Resolutionfilter__") != std::string::npos;
    const std::string& markup = output.bytes.at(sent.name);
    const std::regex imageSource("ImageSource=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(markup.begin(), markup.end(), imageSource); it != std::sregex_iterator();
         ++it) {
        ++sent.images;
        const std::string name = baseName((*it)[1].str());
        bool made = false;
        for (const std::string& item : output.names) {
            // An image is new if the output holds an item of that name and the input had none. A
            // reference to a part that does not exist therefore counts as an image but not as a
            // new one.
            made = made || (baseName(item) == name && inputNames.count(name) == 0);
        }
        if (made) {
            // References are counted, not parts, so two brushes that share one new image add two.
            ++sent.newImages;
        }
    }
    return sent;
}

}  // namespace qvtest
