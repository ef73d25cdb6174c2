/*
 * Converts a mesh record into an Assimp scene and writes it with the exporter that matches the
 * path's extension. build_export_scene maps each position into output space through the
 * ExportTransform: x, then height from the source z, then the source y as output z. It optionally
 * adds texture coordinates and builds triangle or paired-quad faces, then calls
 * compute_scene_normals on the finished faces. export_scene picks a format id and turns away
 * exporters that would write no vertex. It then sets exporter properties and routes every file
 * through CheckedExportIO, so a failed write also counts as failure.
 */
#include "mesh/scene_export.h"

#include "mesh/checked_export_io.h"
#include "mesh/export_transform.h"
#include "mesh/mesh_record.h"
#include "mesh/quad_pairing.h"

#include <assimp/Exporter.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/metadata.h>
#include <assimp/scene.h>

#include <cctype>
#include <cmath>
#include <string_view>
#include <vector>

// Deleting the aiScene lets Assimp's destructors free the meshes, materials, root node and
// metadata that build_export_scene allocates with new.
void SceneDeleter::operator()(aiScene* scene) const noexcept { delete scene; }

namespace {

// The face owns its index array, allocated here with new[]; that array is later handed to the
// scene by swapping.
aiFace make_face(std::initializer_list<uint32_t> corners) {
    aiFace face;
    face.mNumIndices = static_cast<unsigned>(corners.size());
    face.mIndices = new unsigned[corners.size()];
    std::copy(corners.begin(), corners.end(), face.mIndices);
    return face;
}

}  // namespace

ExportScene build_export_scene(const interopmesh::Mesh& source, const ExportSettings& settings) {
    const ExportTransform t = make_export_transform(settings, source);
    // The scene is owned from the start, so an exception in any later allocation frees what was
    // already built.
    ExportScene scene(new aiScene());
    scene->mMetaData = new aiMetadata();

    scene->mRootNode = new aiNode("RootNode");
    scene->mRootNode->mNumMeshes = 1;
    scene->mRootNode->mMeshes = new unsigned[1]{0};

    scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
    scene->mNumMaterials = 1;
    const aiString material_name("DefaultMaterial");
    scene->mMaterials[0]->AddProperty(&material_name, AI_MATKEY_NAME);
    const float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // The colour is stored as four raw floats under "$clr.diffuse" with indices 0, 0, the same key
    // as AI_MATKEY_COLOR_DIFFUSE.
    scene->mMaterials[0]->AddBinaryProperty(diffuse, sizeof diffuse, "$clr.diffuse", 0, 0, aiPTI_Float);

    scene->mMeshes = new aiMesh*[1]{new aiMesh()};
    scene->mNumMeshes = 1;
    aiMesh& mesh = *scene->mMeshes[0];
    mesh.mMaterialIndex = 0;
    const bool has_triangles = source.triangle_count > 0;
    mesh.mName = has_triangles ? "Mesh" : "PointCloud";
    mesh.mPrimitiveTypes = has_triangles ? aiPrimitiveType_TRIANGLE : aiPrimitiveType_POINT;

    const uint32_t vc = source.vertex_count;
    mesh.mVertices = new aiVector3D[vc];
    mesh.mNumVertices = vc;
    for (uint32_t k = 0; k < vc; ++k) {
        const interopmesh::Vec3 v = source.vertices[k];
        mesh.mVertices[k] = aiVector3D(t.out_x(v.x), t.out_h(v.z), t.out_z(v.y));
    }
    // A point cloud stops here, with no UVs, faces or normals.
    if (!has_triangles) return scene;

    if (settings.write_uvs) {
        mesh.mTextureCoords[0] = new aiVector3D[vc];
        mesh.mNumUVComponents[0] = 2;
        for (uint32_t k = 0; k < vc; ++k)
            mesh.mTextureCoords[0][k] = aiVector3D(t.u(source.vertices[k].x), t.v(source.vertices[k].y), 0.0f);
    }

    const interopmesh::Face* tri = source.triangles;
    const uint32_t tc = source.triangle_count;
    std::vector<aiFace> faces;
    faces.reserve(tc);
    bool any_quad = false, any_triangle = false;
    const auto triangle = [&](uint32_t i) {
        faces.push_back(make_face({tri[i].a, tri[i].b, tri[i].c}));
        any_triangle = true;
    };
    if (settings.quads) {
        for_each_face(
            tri, tc,
            [&](uint32_t i) {
                // A pair becomes one quad. For the grid mesher's cell, tri[i] = (d, d+w, d+1) and
                // tri[i+1] = (d+1, d+w, d+w+1) give (d, d+w, d+w+1, d+1).
                faces.push_back(make_face({tri[i].a, tri[i + 1].b, tri[i + 1].c, tri[i].c}));
                any_quad = true;
            },
            triangle);
    } else {
        for (uint32_t i = 0; i < tc; ++i) triangle(i);
    }
    mesh.mFaces = new aiFace[faces.size()];
    mesh.mNumFaces = static_cast<unsigned>(faces.size());
    // After each swap the vector holds only empty default faces, so destroying it frees none of
    // the scene's index arrays.
    for (size_t f = 0; f < faces.size(); ++f) std::swap(mesh.mFaces[f], faces[f]);  // hands over the index arrays
    // This replaces the TRIANGLE type set earlier: quads count as polygons, and a mesh that mixes
    // quads and triangles gets both bits.
    mesh.mPrimitiveTypes = (any_triangle ? aiPrimitiveType_TRIANGLE : 0) | (any_quad ? aiPrimitiveType_POLYGON : 0);

    if (settings.write_normals) compute_scene_normals(mesh);
    return scene;
}

void compute_scene_normals(aiMesh& mesh) {
    const unsigned n = mesh.mNumVertices;
    // Any existing normals are freed, so calling this again does not leak.
    delete[] mesh.mNormals;
    mesh.mNormals = new aiVector3D[n];  // zeroed by the constructor
    std::vector<float> angle_sum(n, 0.0f);
    const auto unit = [](aiVector3D v) {
        const float length = v.Length();
        return length != 0.0f ? v / length : v;
    };
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        // Faces of fewer than three corners are skipped; a quad contributes only its first three
        // corners.
        if (face.mNumIndices < 3) continue;
        const unsigned i0 = face.mIndices[0], i1 = face.mIndices[1], i2 = face.mIndices[2];
        const aiVector3D p0 = mesh.mVertices[i0], p1 = mesh.mVertices[i1], p2 = mesh.mVertices[i2];
        const aiVector3D e01 = unit(p1 - p0), e12 = unit(p2 - p1), e20 = unit(p0 - p2);
        const aiVector3D normal = unit(e01 ^ (p2 - p0));
        // This is the corner angle from the unit edges. For p0=(0,0,0), p1=(1,0,0), p2=(0,1,0):
        // e01=(1,0,0), e20=(0,-1,0), the dot is 0, and acos gives π/2.
        const float w0 = std::acos(-(e01 * e20));
        const float w1 = std::acos(-(e01 * e12));
        const float w2 = std::acos(-(e12 * e20));
        mesh.mNormals[i0] += w0 * normal;
        mesh.mNormals[i1] += w1 * normal;
        mesh.mNormals[i2] += w2 * normal;
        angle_sum[i0] += w0;
        angle_sum[i1] += w1;
        angle_sum[i2] += w2;
    }
    for (unsigned k = 0; k < n; ++k) mesh.mNormals[k] = unit(mesh.mNormals[k] * (1.0f / angle_sum[k]));
}

bool export_scene(const aiScene* scene, const std::string& path, const ExportSettings& settings) {
    Assimp::Exporter exporter;
    const size_t dot = path.rfind('.');
    // With no dot the whole path is taken as the extension; "Mesh.OBJ" gives "OBJ", which is
    // lower-cased to "obj" below.
    std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
    if (extension.empty()) return false;
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    std::string format;
    // Otherwise the first exporter whose extension matches wins.
    if (extension == "gltf") format = "gltf2";
    else if (extension == "glb") format = "glb2";
    else
        for (size_t i = 0; i < exporter.GetExportFormatCount() && format.empty(); ++i)
            if (const aiExportFormatDesc* desc = exporter.GetExportFormatDescription(i))
                if (desc->fileExtension && extension == desc->fileExtension) format = desc->id;
    if (format.empty()) return false;

    // Exporters of the packaged Assimp (5.2) that report success but write no vertex: 3MF
    // writes only meshes of child nodes, OBJ only vertices that faces use.
    const aiMesh& mesh = *scene->mMeshes[0];
    const bool point_cloud = mesh.mNumFaces == 0;
    if (mesh.mNumVertices == 0 || format == "3mf" || (point_cloud && (format == "obj" || format == "objnomtl")))
        return false;

    Assimp::ExportProperties properties;
    // Without it the PLY and STL exporters refuse a scene of points.
    if (point_cloud) properties.SetPropertyBool(AI_CONFIG_EXPORT_POINT_CLOUDS, true);
    // These properties follow the extension, not the format id, so "objnomtl" chosen another way
    // gets none of the OBJ settings.
    if (extension == "fbx") properties.SetPropertyInteger("EXPORT_FBX_BINARY", 1);
    if (extension == "obj") {
        if (settings.write_normals) properties.SetPropertyInteger("WRITE_NORMALS", 1);
        else properties.SetPropertyInteger("GENERATE_NORMALS", 0);
        properties.SetPropertyInteger("WRITE_MATERIALS", 1);
    }
    // The exporter writes every file (the .bin of a .gltf, the .mtl of an .obj too) through
    // checked writes; it owns the file system and keeps it until it is destroyed.
    auto* files = new CheckedExportIO();
    // The exporter takes ownership of files, so it is never deleted here. The pointer stays valid
    // until the exporter goes out of scope, after all_written is read.
    exporter.SetIOHandler(files);
    if (exporter.Export(scene, format, path, 0, &properties) != aiReturn_SUCCESS) {
        const std::string message = std::string("Mesh export error: ") + exporter.GetErrorString();
        mesh_bridge.get().on_message(message.c_str());
        return false;
    }
    // An export reported as successful still fails, with no message, when any write or close
    // failed.
    return files->all_written();
}
