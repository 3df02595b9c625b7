/*
 * Checks the base class that gives objects their reference count and their QueryInterface from a
 * list of interfaces. Sample lists a base interface along with one derived from it and an
 * unrelated one, and each of its methods returns its own number to show which one was reached.
 * Gated replaces the lookup to make an answer depend on its state. The tests cover the rule of a
 * single identity, the count shared by the interfaces and deletion at the last release.
 */
#include <gtest/gtest.h>

#include "LeakCheck.h"
#include "qv/comobject.h"

// Three small interfaces: Derived extends Base, Other stands alone.
QV_DECLARE_INTERFACE_ID(IQvTestBase, 0x7e1c0a00, 0x52b4, 0x4d0e, 0x8f, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
// The IDs differ in their last byte alone, so a lookup that compared less than the whole ID would
// mix the interfaces up.
QV_DECLARE_INTERFACE_ID(IQvTestDerived, 0x7e1c0a00, 0x52b4, 0x4d0e, 0x8f, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
QV_DECLARE_INTERFACE_ID(IQvTestOther, 0x7e1c0a00, 0x52b4, 0x4d0e, 0x8f, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
QV_DECLARE_INTERFACE_ID(IQvTestUnlisted, 0x7e1c0a00, 0x52b4, 0x4d0e, 0x8f, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);

struct IQvTestBase : IUnknown {
    STDMETHOD_(int, Base)() = 0;

protected:
    // Protected and not virtual: code holding an interface pointer cannot delete the object and
    // has to call Release.
    ~IQvTestBase() = default;
};
struct IQvTestDerived : IQvTestBase {
    STDMETHOD_(int, Derived)() = 0;

protected:
    ~IQvTestDerived() = default;
};
struct IQvTestOther : IUnknown {
    STDMETHOD_(int, Other)() = 0;

protected:
    ~IQvTestOther() = default;
};

namespace {

using ComObject = qvtest::LeakCheckedTest;

// The base is listed after the interface that derives from it, as classes write it.
class Sample final : public QvComObject<Sample, IQvTestDerived, IQvTestBase, IQvTestOther> {
public:
    // The flag is optional. When given, it has to outlive the object, since the destructor writes
    // to it.
    explicit Sample(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Sample()
    {
        if (m_destroyed != nullptr) {
            *m_destroyed = true;
        }
    }
    STDMETHODIMP_(int) Base() override { return 1; }
    STDMETHODIMP_(int) Derived() override { return 2; }
    STDMETHODIMP_(int) Other() override { return 3; }

private:
    bool* m_destroyed;
};

// Answers Other only while open, as objects whose interfaces follow their state do.
class Gated final : public QvComObject<Gated, IQvTestBase, IQvTestOther> {
public:
    STDMETHODIMP_(int) Base() override { return 1; }
    STDMETHODIMP_(int) Other() override { return 3; }
    // Takes the place of the base class's lookup, and QueryInterface turns its null into
    // E_NOINTERFACE. Other requests go on to the ordinary list.
    IUnknown* FindInterface(REFIID riid) noexcept
    {
        if (riid == IID_IQvTestOther && !open) {
            return nullptr;
        }
        return FindListed(riid);
    }
    bool open = false;
};

// Returns the object's IUnknown as a bare pointer whose reference is already given back. It serves
// for comparing addresses while the caller keeps the object alive.
IUnknown* Identity(IUnknown* object)
{
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    return unknown.Get();
}

TEST_F(ComObject, AnswersListedInterfacesAndRefusesOthers)
{
    struct Case {
        const char* name;
        const IID* iid;
        HRESULT expected;
        int call;  // what the answered interface's own method gives; 0 for none
    };
    const Case cases[] = {
        {"IUnknown", &IID_IUnknown, S_OK, 0},
        {"a listed leaf", &IID_IQvTestDerived, S_OK, 2},
        {"a listed base, through its leaf", &IID_IQvTestBase, S_OK, 1},
        {"a second leaf", &IID_IQvTestOther, S_OK, 3},
        {"an unlisted interface", &IID_IQvTestUnlisted, E_NOINTERFACE, 0},
    };
    ComPtr<Sample> object = QvMakeObject<Sample>();
    // Sample reaches IUnknown through more than one base, so the cast has to name one of them to
    // be unambiguous.
    IUnknown* identity = Identity(static_cast<IQvTestDerived*>(object.Get()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts out non-null, so the null check after a refusal proves that QueryInterface
        // cleared it.
        void* answer = reinterpret_cast<void*>(1);
        ASSERT_EQ(object->QueryInterface(*c.iid, &answer), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(answer, nullptr);
            continue;
        }
        ASSERT_NE(answer, nullptr);
        auto* unknown = static_cast<IUnknown*>(answer);
        EXPECT_EQ(Identity(unknown), identity) << "every interface leads to the same IUnknown";
        // The untyped answer points at the part of the object for the requested interface, so it
        // must be cast to exactly that type. Calling its own method shows that the right part was
        // returned.
        if (*c.iid == IID_IQvTestDerived) {
            EXPECT_EQ(static_cast<IQvTestDerived*>(answer)->Derived(), c.call);
        } else if (*c.iid == IID_IQvTestBase) {
            EXPECT_EQ(static_cast<IQvTestBase*>(answer)->Base(), c.call);
        } else if (*c.iid == IID_IQvTestOther) {
            EXPECT_EQ(static_cast<IQvTestOther*>(answer)->Other(), c.call);
        }
        // A successful QueryInterface hands over a reference; without this release the object
        // would outlive its ComPtr.
        unknown->Release();
    }
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ComObject, CountsReferencesAndDeletesAtTheLastRelease)
{
    bool destroyed = false;
    // Counted against the value before the test, so objects already alive do not matter.
    const LONG before = QvLiveObjectCount();
    IQvTestDerived* object = new Sample(&destroyed);
    EXPECT_EQ(QvLiveObjectCount(), before + 1);
    // A new object starts with one reference, so this makes two. QueryInterface adds a third, and
    // the releases count down through 2 and 1 to 0.
    EXPECT_EQ(object->AddRef(), 2u);
    IQvTestOther* other = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IQvTestOther, reinterpret_cast<void**>(&other)), S_OK);
    EXPECT_EQ(other->Release(), 2u) << "a reference taken through one interface is the object's";
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_FALSE(destroyed);
    // After this release the object is gone; just the flag and the live count may be looked at.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(QvLiveObjectCount(), before);
}

TEST_F(ComObject, AnObjectMayNarrowItsAnswers)
{
    ComPtr<Gated> object = QvMakeObject<Gated>();
    ComPtr<IQvTestOther> other;
    EXPECT_EQ(object->QueryInterface(IID_IQvTestOther, other.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(other);
    // The lookup runs anew on each request, so the object that refused a moment ago now answers.
    object->open = true;
    EXPECT_EQ(object->QueryInterface(IID_IQvTestOther, other.put_void()), S_OK);
    EXPECT_EQ(other->Other(), 3);
}

}  // namespace
