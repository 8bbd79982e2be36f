#include "registration/HeldBodiesBudget.h"

#include "settings/ConfigurationNumber.h"

SharedByteBudget& HeldBodiesBudget()
{
    static SharedByteBudget budget(
        static_cast<uint64_t>(ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"),
                                                  U8("HeldBodiesMemoryLimit"), 128)
                                  .value) *
        1048576u);
    return budget;
}
