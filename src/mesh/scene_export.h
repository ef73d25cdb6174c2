// Meshes written through the mesh library (Assimp): a one-mesh, one-material scene in
// output space, and the exporter chosen by the file extension.
#pragma once

#include <tellus/tellus.h>

#include <memory>
#include <string>

struct aiMesh;
struct aiScene;

struct SceneDeleter {
    void operator()(aiScene* scene) const noexcept;
};
using ExportScene = std::unique_ptr<aiScene, SceneDeleter>;

// A scene with root node "RootNode", material "DefaultMaterial" (white diffuse) and one mesh
// of the vertices in output space. With triangles: mesh "Mesh", texture coordinates when
// asked, faces (two triangles forming a grid cell become one quad with settings.quads; quads
// are declared as polygons), normals when asked. Without triangles: mesh "PointCloud" of
// point primitives, nothing else. The scene carries empty metadata.
ExportScene build_export_scene(const interopmesh::Mesh& mesh, const ExportSettings& settings);

// Angle-weighted unit normals from the first three corners of every face, in output space. A
// position that no face uses gets NaN.
void compute_scene_normals(aiMesh& mesh);

// Writes the scene (as build_export_scene makes it) with the exporter whose file extension is
// the path's, lower-cased ("gltf" and "glb" choose glTF 2). False, with no file written, when
// the path has no extension, no exporter claims it, or the exporter is one known to write no
// vertex for this scene (3MF always, OBJ for points) or the scene has none. False when the
// export fails, which is also sent to mesh_bridge's on_message as "Mesh export error: " with
// the exporter's text. False, with no message, when a write or the close of any file the
// exporter writes fails.
bool export_scene(const aiScene* scene, const std::string& path, const ExportSettings& settings);
