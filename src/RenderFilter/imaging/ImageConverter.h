// What the conversion front needs of an image converter, and the seam through which it gets
// the reducing and the smoothing converter.
#pragma once

#include <memory>

#include "RenderFilter/geometry/Matrix.h"
#include "RenderFilter/imaging/ConversionRules.h"
#include "qv/guid.h"
#include "qv/xpsparts.h"

namespace quilvane {

class PrintTicketSettings;

struct ConvertedImage {
    // The source's container format, which is also the output's.
    GUID containerFormat = GUID_NULL;
    // Output pixels divided by input pixels along the image's own x and y axes.
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    // Filled whether or not the converter acted: what it read of the image (known once it
    // decoded), its decision's reason and the size it made.
    bool factsKnown = false;
    ImageFacts facts;
    ImageReason reason = ImageReason::None;
    UINT newWidth = 0;
    UINT newHeight = 0;
};

class ImageConverter {
public:
    // True: *output holds the encoded new image and converted is filled. False: the image is
    // not converted by this converter and *output stays empty. The transform maps the image's
    // own units to the page.
    virtual bool Convert(IXpsDocumentConsumer* consumer, IFixedPage* page, PrintTicketSettings* settings,
                         IStream* image, const Matrix& transform, IStream** output, ConvertedImage* converted) = 0;
    // The resolution the converter works towards.
    virtual unsigned TargetDpi(PrintTicketSettings* settings) = 0;
    // Whether the job lets the converter take the formats beyond 8-bit grey and 24-bit colour
    // (alpha, palettes, 16-bit samples, CMYK); told once, before the first image.
    virtual void TakeExtendedFormats(bool take);
    virtual ~ImageConverter();
};

// Which converters a job's settings ask for, and making them. The filter uses the real
// converters; tests put converters of their own behind it.
class ImageConverterFactory {
public:
    virtual ~ImageConverterFactory();
    // By the conversion rules: "JobResConversion" is "ON"; "JobBitmapSmoothing" is "ON" (the
    // page description language is checked by the caller). Tests answer for themselves.
    virtual bool ResConversionOn(PrintTicketSettings* settings);
    virtual bool BitmapSmoothingOn(PrintTicketSettings* settings);
    // "JobExtendedImageFormats" and "JobKeepSmallerImage" are "ON".
    virtual bool ExtendedFormatsOn(PrintTicketSettings* settings);
    virtual bool KeepSmallerOn(PrintTicketSettings* settings);
    virtual std::unique_ptr<ImageConverter> CreateReducing() = 0;
    virtual std::unique_ptr<ImageConverter> CreateSmoothing() = 0;
};

// The factory page conversions use when none is given; null until the converters are
// registered, which leaves every page unconverted.
ImageConverterFactory* DefaultImageConverterFactory() noexcept;
void SetDefaultImageConverterFactory(ImageConverterFactory* factory) noexcept;

}  // namespace quilvane
