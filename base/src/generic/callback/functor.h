#pragma once
// Bound member-function callbacks with no argument or one argument.
#include <cstdint>
#include <type_traits>

namespace FunctionPointer {

// Base of every functor. Call takes a 32-bit number or a pointer, converted to the argument type.
class TFunctor {
public:
    TFunctor() = default;
    TFunctor(const TFunctor&) = delete;
    TFunctor& operator=(const TFunctor&) = delete;

    virtual void operator()() {}
    virtual ~TFunctor() = default;
    // Calls with the stored argument.
    virtual void Execute() {}
    // Calls with the given value converted to the argument type.
    virtual void Call(intptr_t /*value*/) {}

    uint32_t Token() const { return token_; }
    void SetToken(uint32_t token) { token_ = token; }

private:
    uint32_t token_ = 0;
};

// A value given to Call as the argument type A: bool is true for non-zero, a pointer is the value
// itself, a 64-bit number the value sign-extended from 32 bits, a 32-bit number its low bits.
// unsigned long stands for an unsigned 32-bit number here, as it does in the callers.
template <typename A>
A ConvertCallValue(intptr_t value)
{
    using T = std::remove_cv_t<A>;
    if constexpr (std::is_same_v<T, bool>)
        return value != 0;
    else if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(value);
    else if constexpr (std::is_same_v<T, unsigned long>)
        return static_cast<T>(static_cast<uint32_t>(value));
    else if constexpr (sizeof(T) > sizeof(int32_t))
        return static_cast<T>(static_cast<int32_t>(value));
    else
        return static_cast<T>(value);
}

// Binds object->member() ; R is the member's result, which is dropped.
template <class T, class R = void>
class TSimpleFunctor : public TFunctor {
public:
    using Member = R (T::*)();

    TSimpleFunctor(T* object, Member member) : object_(object), member_(member) {}

    void operator()() override { (object_->*member_)(); }
    void Execute() override { (object_->*member_)(); }
    void Call(intptr_t /*value*/) override { (object_->*member_)(); }

private:
    T* object_;
    Member member_;
};

// Binds object->member(argument) with an argument stored at construction.
template <class T, class A, class R = void>
class TSpecificFunctor : public TFunctor {
public:
    using Member = R (T::*)(A);

    TSpecificFunctor(T* object, Member member, A argument) : object_(object), member_(member), argument_(argument) {}

    void Execute() override { (object_->*member_)(argument_); }
    void Call(intptr_t value) override { (object_->*member_)(ConvertCallValue<A>(value)); }

private:
    T* object_;
    Member member_;
    std::remove_cv_t<A> argument_;
};

} // namespace FunctionPointer
