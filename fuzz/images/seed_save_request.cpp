// Seed requests for the save_image reader, written into the directory given as argv[1].
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::string seeds[] = {
        R"({"imageId":"a1","data":"iVBORw0KGgo=","imageFormat":"webp","backgroundConversion":true})",
        R"({"imageId":"a1","data":"AAAA"})",
        R"({"imageId":"","data":""})",
        R"([1,2])",
        "img-1\nraw bytes",
    };
    int n = 0;
    for (const auto& s : seeds)
        std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary) << s;
    return 0;
}
