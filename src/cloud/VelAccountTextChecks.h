#pragma once

#include <QString>

// The checks the login window runs on what the user typed before anything is
// sent to the service.
class VelAccountTextChecks
{
public:
    // 11 digits starting with 1 (a mainland mobile number), nothing else.
    static bool isPhoneNumAdressWithPhoneNum(const QString &phone);
    // name@domain.tld with a two- to four-letter ending; the empty text is not one.
    static bool isAEmailAdressWithEmailAdress(const QString &email);
};
