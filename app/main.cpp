#include "app/zorvant_form.h"
#include "platform/application.h"

int main(int argc, char** argv)
{
    return RunZorvant(argc, argv);
}
