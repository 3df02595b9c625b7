#include "utility/CLocale.h"

namespace quilvane {

namespace {

// Freed when the module is unloaded, so a pipeline that loads and unloads the filter for
// every job does not lose one locale each time.
class OwnedLocale {
public:
    OwnedLocale()
    {
        m_locale = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (m_locale == static_cast<locale_t>(nullptr)) {
            m_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        }
    }
    ~OwnedLocale()
    {
        if (m_locale != static_cast<locale_t>(nullptr)) {
            freelocale(m_locale);
        }
    }
    OwnedLocale(const OwnedLocale&) = delete;
    OwnedLocale& operator=(const OwnedLocale&) = delete;

    locale_t Get() const noexcept { return m_locale; }

private:
    locale_t m_locale;
};

}  // namespace

locale_t CLocale() noexcept
{
    static const OwnedLocale locale;
    return locale.Get();
}

}  // namespace quilvane
